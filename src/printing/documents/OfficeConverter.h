#pragma once

// Office documents (Word, Excel, presentations, OpenDocument) converted to PDF, so that the
// document types that cannot draw them print the PDF instead. OfficeConverter is the seam the
// document types use; TLibreOfficeConverter runs LibreOffice headless through a small UNO helper
// (OfficeConvert.py, compiled into the program) with a fresh profile of its own per conversion,
// macros off, the password on the helper's standard input and a time-out; tests install a fake.
//
// Thread: the GUI thread. Convert waits for the office program in a nested event loop, as a modal
// box does, so that the thread goes on serving other connections (and may run other jobs) while
// a document converts. Errors: EOfficeUnavailable and EOfficeConversion below.

#include <chrono>
#include <stdexcept>
#include <string>

namespace pb {

/// The office program could not convert at all: it is missing, could not be started or did not
/// end in time. what() is the reason; ClassName() names the kind of failure, as error texts show it.
class EOfficeUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    virtual const char* ClassName() const = 0;
};

/// No office program on the search path.
class EOfficeNotFound : public EOfficeUnavailable {
public:
    using EOfficeUnavailable::EOfficeUnavailable;
    const char* ClassName() const override { return "EOfficeNotFound"; }
};

/// The office program (or its helper) could not be started, or ended before it could convert.
class EOfficeStartError : public EOfficeUnavailable {
public:
    using EOfficeUnavailable::EOfficeUnavailable;
    const char* ClassName() const override { return "EOfficeStartError"; }
};

/// The conversion did not end within the time-out and was killed.
class EOfficeTimeout : public EOfficeUnavailable {
public:
    using EOfficeUnavailable::EOfficeUnavailable;
    const char* ClassName() const override { return "EOfficeTimeout"; }
};

/// The office program ran but gave no PDF: the file is damaged or of no kind it opens, or the
/// password is wrong or missing. what() is the reason (never the password).
class EOfficeConversion : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Converts office documents to PDF.
class OfficeConverter {
public:
    virtual ~OfficeConverter() = default;
    /// Writes the document at source converted to PDF into pdfPath (a new file in a private folder
    /// of the caller's), opening it with password when that is not empty. Returns when the
    /// conversion has ended; the caller's event loop goes on running meanwhile. Throws
    /// EOfficeUnavailable or EOfficeConversion; pdfPath is then not written.
    virtual void Convert(const std::string& source, const std::string& password, const std::string& pdfPath) = 0;
};

/// The converter over LibreOffice: "soffice" looked up on the search path (PATH), driven by the
/// helper through /usr/bin/python3 (the interpreter python3-uno is made for), an argument list and
/// never a shell. Each conversion has a 0700 work folder under $TMPDIR with a new profile
/// (-env:UserInstallation) whose settings disable macros, loads the document read-only with macro
/// execution off and links not updated, and is killed with its whole process group after the
/// time-out; the folder, which also takes the office's temporary files (TMPDIR), is removed
/// afterwards.
class TLibreOfficeConverter : public OfficeConverter {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout { 120000 };

    void Convert(const std::string& source, const std::string& password, const std::string& pdfPath) override;

    /// How long a conversion may take before it is killed (kDefaultTimeout; tests shorten it).
    static void SetTimeout(std::chrono::milliseconds timeout);
};

/// Kills every conversion that runs now with its whole process group (the helper and the office
/// processes it started): for the end of the process (Quit, SIGTERM), which waits for nothing.
/// The conversions' folders are held folders (core/WorkFolder.h). Any thread.
void EndOfficeConversions() noexcept;

/// The converter the document types use: the one installed with SetOfficeConverter, else a
/// process-wide TLibreOfficeConverter.
OfficeConverter& GetOfficeConverter();
/// Installs converter (not owned; it must outlive its use; nullptr goes back to LibreOffice);
/// returns the one it replaces.
OfficeConverter* SetOfficeConverter(OfficeConverter* converter);

} // namespace pb
