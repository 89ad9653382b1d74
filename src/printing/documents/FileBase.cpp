#include "printing/documents/FileBase.h"

#include "core/AppUtils.h"
#include "printing/printer/AppPrinters.h"
#include "printing/printer/PrinterSelection.h"
#include "prompts/Prompter.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <stdexcept>

namespace pb {

namespace {

/// text without spaces, split at separator; empty parts are kept (a strict split).
std::vector<std::string> StrictSplit(const std::string& text, char separator)
{
    std::vector<std::string> parts(1);
    for (const char c : text) {
        if (c == separator)
            parts.emplace_back();
        else if (c != ' ')
            parts.back().push_back(c);
    }
    return parts;
}

std::optional<int> PageNumber(const std::string& text)
{
    // Whole numbers in decimal digits only: after the split at hyphens no sign can be left.
    if (text.empty())
        return std::nullopt;
    return ParseDecimal(text);
}

} // namespace

void CheckCopies(int64_t copies)
{
    if (copies < 1 || copies > kMaxCopies)
        throw std::runtime_error("Invalid number of copies " + std::to_string(copies) + ": it must be from 1 to "
            + std::to_string(kMaxCopies));
}

// ---------------------------------------------------------------------------------------------

std::string TJobFileInfo::GetPassword()
{
    if (!SupportsPassword() || Password.empty())
        return {};
    if (!DecryptedPassword.empty())
        return DecryptedPassword;
    if (!OnDecryptPassword)
        return {};
    DecryptedPassword = OnDecryptPassword(Password);
    return DecryptedPassword;
}

std::string TJobFileInfo::FilePath() const
{
    if (Folder.empty())
        return FileName;
    std::string folder = Folder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // The job's files are written with "\" read as "/" (ZipReader.h): the path follows them.
    std::string name = FileName;
    std::replace(name.begin(), name.end(), '\\', '/');
    std::size_t start = 0;
    while (start < name.size() && name[start] == '/')
        ++start;
    return folder + (folder.back() == '/' ? "" : "/") + name.substr(start);
}

// ---------------------------------------------------------------------------------------------

TFileBase::TFileBase(std::string path, TPrinter& printer, TJobFileInfo& info)
    : OnDuplexMessage(info.OnDuplexMessage)
    , OnJobCreated(info.OnJobCreated)
    , JobFileInfo(info)
    , FilePath(std::move(path))
    , Printer(printer)
{
}

TFileBase::~TFileBase() = default;

bool TFileBase::HasCustomPaperSize() const
{
    return CustomPaperSize && CustomPaperSize->Width != 0 && CustomPaperSize->Height != 0;
}

uint32_t TFileBase::PrintAll()
{
    return PrintPages(PageList(1, GetPageCount()));
}

uint32_t TFileBase::PrintPages(const std::vector<std::string>&)
{
    throw std::logic_error("This document type prints whole documents only");
}

void TFileBase::Report(uint32_t id)
{
    // Nobody asked (a file group's member): no spooler look-up, which could only find nothing
    // or someone else's job of a similar name.
    if (!OnJobCreated)
        return;
    if (id == 0)
        id = FindSpoolerJobId(FilePath);
    OnJobCreated(id);
}

void TFileBase::Print()
{
    auto* pages = dynamic_cast<TJobFileInfoDuplexable*>(&JobFileInfo);
    if (!pages) {
        m_passStart = static_cast<int64_t>(std::time(nullptr));
        Report(PrintAll());
        return;
    }
    if (!pages->Range.empty() && !ValidateRange(pages->Range))
        throw std::runtime_error(JobFileInfo.FileName + ": Invalid Page Range");
    if (pages->Range.empty())
        pages->Range = "1-" + std::to_string(GetPageCount());

    m_passStart = static_cast<int64_t>(std::time(nullptr));
    Report(PrintPages(ExpandRange(pages->Range, pages->ManualDuplex, pages->Reverse, 0)));
    if (!pages->ManualDuplex)
        return;
    // Other pages' jobs may print while the user turns the sheets: the second pass goes on with
    // this job's printer and settings.
    if (OnDuplexMessage)
        WaitKeepingSelection(Printer, [&] { OnDuplexMessage(pages->DuplexMessage); });
    m_passStart = static_cast<int64_t>(std::time(nullptr));
    Report(PrintPages(ExpandRange(pages->Range, true, pages->Reverse, 1)));
}

bool TFileBase::ValidateRange(const std::string& range)
{
    const int32_t count = GetPageCount();
    for (const std::string& item : StrictSplit(range, ',')) {
        const std::vector<std::string> parts = StrictSplit(item, '-');
        if (parts.size() == 1) {
            const auto n = PageNumber(parts[0]);
            if (!n || *n < 1 || *n > count)
                return false;
        } else if (parts.size() == 2) {
            const auto a = PageNumber(parts[0]);
            const auto b = PageNumber(parts[1]);
            if (!a || !b || *a < 1 || *a > count || *b > count || *b < *a)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

std::vector<std::string> TFileBase::ExpandRange(
    const std::string& range, bool manualDuplex, bool reverse, int pass) const
{
    std::vector<std::string> list;
    for (const std::string& item : StrictSplit(range, ',')) {
        const std::vector<std::string> parts = StrictSplit(item, '-');
        if (parts.size() == 1) {
            list.push_back(TrimSpaces(parts[0]));
        } else if (parts.size() == 2) {
            const auto a = PageNumber(parts[0]);
            const auto b = PageNumber(parts[1]);
            if (a && b)
                for (int n = *a; n <= *b; ++n)
                    list.push_back(std::to_string(n));
        }
    }
    if (reverse)
        list = ReverseStrings(list);
    if (!manualDuplex)
        return list;
    std::vector<std::string> result;
    if (pass == 0) {
        for (std::size_t i = 1; i < list.size(); i += 2)
            result.push_back(list[i]);
        std::reverse(result.begin(), result.end());
    } else {
        for (std::size_t i = 0; i < list.size(); i += 2)
            result.push_back(list[i]);
    }
    return result;
}

uint32_t TFileBase::FindSpoolerJobId(const std::string& text)
{
    const std::size_t slash = text.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    // An empty name is part of every title: it would pick any job of the user.
    if (name.empty())
        return 0;
    return Printer.FindActiveJob(name, m_passStart);
}

int32_t PageEntryNumber(const std::string& entry)
{
    const std::optional<int> number = ParseDecimal(entry);
    if (!number)
        throw std::invalid_argument("'" + entry + "' is not a valid integer value");
    return *number;
}

uint32_t EndStartedDocument(TPrinter& printer, bool started, bool anyPage)
{
    if (!started)
        return 0;
    if (!anyPage) {
        printer.Abort();
        return 0;
    }
    return static_cast<uint32_t>(printer.EndDoc());
}

void EndStartedDocumentAfterFailure(TPrinter& printer, bool started, bool anyPage) noexcept
{
    try {
        // What was drawn before the failure is printed; a document that failed before anything
        // was drawn on it is aborted, so that no blank sheet comes out that nobody follows.
        EndStartedDocument(printer, started, anyPage && !printer.RawMode() && printer.Canvas().Drawn());
    } catch (...) {
        // The failure already under way is the one to report.
    }
}

uint32_t DrawInDocument(
    TPrinter& printer, bool anyPage, const std::function<void()>& draw, const std::function<void()>& beforeBegin)
{
    const bool started = !printer.Printing();
    if (started) {
        if (beforeBegin)
            beforeBegin();
        printer.BeginDoc();
    }
    try {
        draw();
    } catch (...) {
        EndStartedDocumentAfterFailure(printer, started, anyPage);
        throw;
    }
    return EndStartedDocument(printer, started, anyPage);
}

std::vector<std::string> PageList(int32_t from, int32_t to)
{
    std::vector<std::string> pages;
    for (int32_t n = from; n <= to; ++n)
        pages.push_back(std::to_string(n));
    return pages;
}

std::vector<std::string> ReverseStrings(const std::vector<std::string>& list)
{
    return { list.rbegin(), list.rend() };
}

std::string ManualDuplexText(const std::string& message)
{
    if (!message.empty())
        return message;
    return std::string("First half of the print job has been printed.") + "\r\n"
        + "Please flip over the printed papers for the second side printing and then click [OK];";
}

void ShowManualDuplexMessage(Prompter& prompter, const std::string& caption, const std::string& message)
{
    prompter.ManualDuplexPrompt(caption, ManualDuplexText(message));
}

} // namespace pb
