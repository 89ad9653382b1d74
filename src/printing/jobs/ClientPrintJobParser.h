#pragma once

// Decodes the body of one binary print-job frame: a 32-bit little-endian length N, a data section
// of N bytes (raw printer data, or a ZIP archive whose "metadata.json" describes the files) and
// the printer description as JSON behind it. The parser builds the printer kind and the file
// descriptors at once and writes each file into the job's private work folder when the print
// operation asks for it. The data section is read in place through a window over the body,
// never copied into memory.
//
// Thread: the GUI thread, inside the print operations. Errors: std::runtime_error with the fixed
// texts of the job protocol; the printer kinds' and the descriptor factory's errors pass through.

#include "core/AppFileStream.h"
#include "core/Json.h"
#include "core/WorkFolder.h"
#include "printing/documents/FileBase.h"
#include "printing/jobs/ClientJobParser.h"
#include "printing/kinds/ClientPrintPrinterParser.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pb {

class TZipReader;

enum TFileType : int { ftRaw = 0, ftZIP = 1 };

/// One print job's body, decoded. Owns its printer kind, descriptors and ZIP reader; borrows the
/// body stream, which must outlive it.
class TClientPrintJobParser : public TClientJobParser {
public:
    /// Decodes body and makes the work folder "<temp>/pfg<32 hex digits>" (0700, held while the
    /// parser lives: core/WorkFolder.h). Throws std::runtime_error with the job protocol's texts
    /// (a printer description larger than kMaxMetadataBytes is refused unread); a failure after
    /// the work folder was made removes it again, since no caller is left to do so.
    explicit TClientPrintJobParser(TStream& body);
    /// Removes the work folder if the print operation has not (it does, once its jobs have ended).
    ~TClientPrintJobParser() override;
    TClientPrintJobParser(const TClientPrintJobParser&) = delete;
    TClientPrintJobParser& operator=(const TClientPrintJobParser&) = delete;

    /// Writes the named file into the work folder (the raw data, a ZIP entry, or for content type
    /// 4 the file its URL stub names) and returns WorkFolder() + "/". Throws for a name that would
    /// leave the work folder, a failed download, a stub that is not JSON, an entry over the job's
    /// extraction budget, or a read or write error.
    ///
    /// A URL stub follows the browsers' local-network rule: a server on this computer or in a
    /// private or link-local network (IsLocalNetworkAddress), by the address really connected to
    /// and again after every redirect, is reached only when the page's own origin is such an
    /// address (SetPageOrigin) or when the allow list names the server's host or host:port;
    /// otherwise the download fails with the reason before anything is sent there.
    std::string ExtractFile(const std::string& fileName, int32_t contentType);
    /// The deadline of a stub's whole download (0: the 120 s of DownloadClientOptions); tests
    /// shorten it. The download runs on a worker thread while the GUI thread goes on serving.
    static void SetDownloadDeadline(std::chrono::milliseconds deadline);

    /// The origin of the page that sent the job (scheme://host[:port]), which decides what its
    /// URL stubs may reach. Empty until set: a page of no origin, which reaches no local server.
    void SetPageOrigin(std::string origin) { m_pageOrigin = std::move(origin); }
    /// Removes what ExtractFile wrote for file (its Folder set by ExtractFile): the file, and for
    /// a file group also its member folder. Called as soon as the file is printed, so that a job
    /// holds one file on disk at a time (a file listed again is extracted again). Never throws.
    void RemoveExtractedFile(const TJobFileInfo& file) noexcept;

    /// The file descriptors in print order.
    const std::vector<std::unique_ptr<TJobFileInfo>>& Files() const { return m_files; }
    TFileType FileType() const { return m_fileType; }
    TClientPrintPrinterParser& PrinterInfo() const { return *m_printerInfo; }
    /// Full path of the work folder, without a trailing "/".
    const std::string& WorkFolder() const { return m_workFolder; }
    /// text with every path in the work folder made relative to it ("<work folder>/a.pdf" gives
    /// "a.pdf"): how a failure of the job's files is told, so that no reply shows where on the
    /// machine the job is kept.
    std::string RelativeToWorkFolder(std::string text) const;
    /// The name of the raw data's file in the work folder ("raw" and 32 hexadecimal digits).
    const std::string& RawFileName() const { return m_rawFileName; }
    /// Removes the work folder and everything in it (links are not followed); later calls do
    /// nothing. Never throws.
    void RemoveWorkFolder() noexcept;

private:
    void ParsePrinterInfo();
    void ProcessData();
    void ProcessZip();
    void ProcessRaw();
    /// Extracts entry name with what is left of the job's budget; -1 when there is no such entry.
    int64_t ExtractEntry(const std::string& name, uint64_t cap);
    void DownloadStub(const std::string& fileName);

    TStream& m_body;
    std::unique_ptr<TAppFileStream> m_dataStream;
    Json m_jsonRoot;
    uint32_t m_dataLength = 0;
    std::vector<std::unique_ptr<TJobFileInfo>> m_files;
    TFileType m_fileType = ftRaw;
    std::unique_ptr<TClientPrintPrinterParser> m_printerInfo;
    std::unique_ptr<TZipReader> m_zipReader;
    std::string m_workFolder;
    THeldFolder m_heldFolder;
    std::string m_rawFileName;
    std::string m_pageOrigin;
    uint64_t m_extracted = 0; ///< bytes written into the work folder so far
    bool m_removed = false;
};

} // namespace pb
