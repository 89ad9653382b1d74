#pragma once

// PDF documents as sources of pages that are placed, as vector form XObjects, on the sheets of a
// drawn document: TPdfSource opens a file (with its password) and tells its page count and page
// sizes; PlacePdfPages puts recorded pages onto the sheets of a PDF that the drawn-document
// backend wrote, each into its own rectangle and turned by quarter turns. Nothing is rendered to
// a picture, so text stays text and a page costs what its content costs, whatever the resolution.
//
// Thread: one thread per object (the GUI thread in the program). Errors: std::runtime_error with
// the cause; a wrong password is said as such, never with the password in it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pb {

/// The most pages a PDF document may have to be printed, and the most that the PDF documents of
/// one print job (its files and the members of its file groups) may have in all.
inline constexpr int32_t kMaxPdfPages = 10000;

/// Up to how many pages a drawn document places on its sheets on the calling thread, and up to
/// how large a PDF file is opened there: more cost tens of milliseconds, and go to a thread of
/// their own while the GUI thread serves.
inline constexpr std::size_t kPdfPagesPlacedInPlace = 100;
inline constexpr int64_t kPdfBytesOpenedInPlace = 256 << 10;
/// Up to how many pages a PDF document is let go of on the calling thread (about 13 ms for a
/// thousand pages); a larger one goes on a thread of its own while the GUI thread serves.
inline constexpr int32_t kPdfPagesReleasedInPlace = 1000;

/// The PDF pages a print job may still open, shared by its files and their group members: each
/// PDF document opened for the job takes its pages from it.
struct TPdfPageBudget {
    int32_t Left = kMaxPdfPages;
};

class TPdfSource {
public:
    /// Opens the file at path with password (empty for none). annotations: the pages carry their
    /// annotations' print appearances; otherwise annotations are left out. Throws
    /// std::runtime_error "the password is wrong", "the file is damaged or not a PDF (...)" or, for
    /// a document of more than kMaxPdfPages pages (its page tree's count is read before the pages
    /// are), "it has N pages, more than the 10000 a document may have"; for one of more than
    /// budget's pages left (when given; they are taken from it once the document is open), "it
    /// has N pages, more than the L left of the 10000 that the PDF documents of a job may have".
    TPdfSource(
        const std::string& path, const std::string& password, bool annotations, TPdfPageBudget* budget = nullptr);
    ~TPdfSource();
    TPdfSource(const TPdfSource&) = delete;
    TPdfSource& operator=(const TPdfSource&) = delete;

    int32_t PageCount() const;
    /// Width and height in points of page index (0-based) as it is shown: its crop box (the media
    /// box when it has none) cut to the media box, after its own rotation.
    void PageSize(int32_t index, double& width, double& height) const;

    struct TImpl;
    std::unique_ptr<TImpl> m;
};

/// A rectangle in points from the top-left corner of a sheet.
struct TSheetRect {
    double Left = 0, Top = 0, Width = 0, Height = 0;
};

/// One source page to place on a sheet of a written document.
struct TPdfSheetPlacement {
    int32_t Sheet = 0; ///< 0-based
    std::shared_ptr<const TPdfSource> Source;
    int32_t PageIndex = 0;
    /// Quarter turns clockwise, 0 to 3.
    int32_t Rotation = 0;
    TSheetRect Destination;
    /// What may be drawn on (the printable area); the page is cut off outside it.
    TSheetRect Clip;
};

/// Reads the PDF at path, places every placement on its sheet after what is already drawn
/// there, in list order, each page cut to the box PageSize measures, and writes the result to
/// outPath. Throws std::runtime_error when a placement cannot be made (no such sheet or page, a
/// page of no size or out of range, a file that cannot be read or written).
void PlacePdfPages(
    const std::string& path, const std::string& outPath, const std::vector<TPdfSheetPlacement>& placements);

} // namespace pb
