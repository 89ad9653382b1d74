#include "printing/documents/FileGroup.h"

#include "core/FileUtils.h"
#include "core/Json.h"
#include "core/Stream.h"
#include "printing/documents/DocumentTypes.h"
#include "printing/documents/FreeImageBitmap.h"
#include "printing/documents/JobFileInfoFactory.h"
#include "printing/documents/JobFileInfos.h"
#include "printing/jobs/ZipReader.h"
#include "printing/printer/AppPrinters.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>

namespace pb {

namespace {

const char* const kMetadataName = "metadata.json";

[[noreturn]] void Corrupt()
{
    throw std::runtime_error("Corrupted File range. Metadata corrupt");
}

[[noreturn]] void NotFound(const std::string& memberPath)
{
    throw std::runtime_error("Corrupted file range. " + memberPath + " not found");
}

/// Whether name could be written inside the member folder (no absolute path, drive or "..").
bool IsSafeEntryName(const std::string& name)
{
    try {
        CheckJobFileName(name);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

/// Whether the image library recognises the file's content as a picture that it can read.
bool IsReadableImage(const std::string& path)
{
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    return format != FIF_UNKNOWN && FreeImage_FIFSupportsReading(format);
}

/// The document type and the empty descriptor of a member's "file_type"; Image for 1 as well.
std::unique_ptr<TJobFileInfo> EmptyDescriptorOf(int32_t fileType, TDocumentType& type)
{
    switch (fileType) {
    case 0:
    case 1:
        type = TDocumentType::Image;
        return std::make_unique<TJobFileImageInfo>();
    case 5:
        type = TDocumentType::Pdf;
        return std::make_unique<TJobFilePDFInfo>();
    case 6:
        type = TDocumentType::Text;
        return std::make_unique<TJobFileTXTInfo>();
    case 8:
        type = TDocumentType::Tif;
        return std::make_unique<TJobFileTIFInfo>();
    default:
        return nullptr;
    }
}

std::string JoinNumbers(const std::vector<int32_t>& numbers)
{
    // Appended piece by piece: GCC 12 at -O3 takes "," + text for an overlapping copy
    // (-Wrestrict, a false positive).
    std::string text;
    for (const int32_t n : numbers) {
        if (!text.empty())
            text += ',';
        text += std::to_string(n);
    }
    return text;
}

} // namespace

std::string TFileGroup::GroupFolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // From the second character on: a leading "." is part of the name, which so is never empty.
    if (const std::size_t dot = name.find('.', 1); dot != std::string::npos)
        name.resize(dot);
    return folder + name + "_files";
}

TFileGroup::TFileGroup(std::string path, TPrinter& printer, TJobFileGroupInfo& info)
    : TFileBase(std::move(path), printer, info)
    , m_folder(GroupFolderOf(FilePath))
{
    // One level, and never a folder that is there already (another group of the same name).
    if (::mkdir(m_folder.c_str(), 0700) != 0)
        throw std::runtime_error("Could not create the group file folder");

    TFileStream file(FilePath, O_RDONLY | O_CLOEXEC);
    TZipReader archive(file);
    if (archive.Extract(kMetadataName, m_folder, kMaxMetadataBytes) < 0)
        throw std::runtime_error("Corrupted File range. Metadata file missing");
    const std::optional<std::string> text = ReadWholeFile(JoinPath(m_folder, kMetadataName));
    if (!text)
        throw std::runtime_error("Corrupted File range. Metadata file missing");
    Json list;
    try {
        list = ParseJsonOrFail(*text, kJobJsonError, kMaxJobEntries);
    } catch (const EJsonTooManyItems&) {
        throw std::runtime_error(
            "Corrupted File range. Metadata lists more than " + std::to_string(kMaxJobEntries) + " files");
    }
    if (!list.is_array())
        Corrupt();

    std::set<std::string> extracted { kMetadataName };
    for (const Json& element : list) {
        if (!element.is_object() || !element.contains("file_name") || !element.contains("file_type")
            || !element["file_name"].is_string())
            Corrupt();
        const std::string entry = element["file_name"].get<std::string>();
        std::string fileName = entry;
        std::replace(fileName.begin(), fileName.end(), '\\', '/');
        const std::string memberPath = JoinPath(m_folder, fileName);
        // A name that would leave the folder is not in the group as far as it is concerned.
        if (!IsSafeEntryName(entry) || !archive.Contains(entry))
            NotFound(memberPath);
        const int32_t fileType = MemberInt(element, "file_type", 0);
        TDocumentType type = TDocumentType::Image;
        std::unique_ptr<TJobFileInfo> descriptor = EmptyDescriptorOf(fileType, type);
        if (!descriptor)
            throw std::runtime_error("Invalid File Range. File " + memberPath + " not supported");
        if (extracted.insert(entry).second && archive.Extract(entry, m_folder, WritableBeyondReserve(m_folder)) < 0)
            NotFound(memberPath);
        if (fileType == 1 && !IsReadableImage(memberPath))
            continue;
        descriptor->Folder = m_folder;
        descriptor->FileName = fileName;
        // Every member is opened here, before anything is drawn: PDF members beyond the job's
        // pages fail the group at once.
        descriptor->PdfPages = info.PdfPages;
        TMember member;
        member.File = DocumentTypes().Create(type, Printer, *descriptor);
        member.Info = std::move(descriptor);
        m_members.push_back(std::move(member));
    }
}

TFileGroup::~TFileGroup() = default;

int32_t TFileGroup::GetPageCount()
{
    if (m_cachedPageCount != 0)
        return m_cachedPageCount;
    m_pageCounts.clear();
    int64_t sum = 0;
    for (const TMember& member : m_members) {
        m_pageCounts.push_back(member.File->GetPageCount());
        sum += m_pageCounts.back();
    }
    m_cachedPageCount = static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
    return m_cachedPageCount;
}

void TFileGroup::PrintRun(TMember& member, const std::vector<int32_t>& run)
{
    if (auto* pages = dynamic_cast<TJobFileInfoDuplexable*>(member.Info.get()))
        pages->Range = JoinNumbers(run);
    // The member draws into the open document: it neither begins nor ends it.
    member.File->Print();
}

uint32_t TFileGroup::PrintPages(const std::vector<std::string>& pages)
{
    GetPageCount();
    Printer.BeginDoc();
    try {
        std::vector<int32_t> run;
        std::ptrdiff_t current = 0;
        for (std::size_t i = 0; i <= pages.size(); ++i) {
            std::ptrdiff_t m = -1;
            int32_t local = 0;
            if (i < pages.size()) {
                const int32_t n = PageEntryNumber(pages[i]);
                int64_t before = 0;
                std::size_t index = 0;
                while (index < m_pageCounts.size() && n - before > m_pageCounts[index])
                    before += m_pageCounts[index++];
                if (n < 1 || index == m_pageCounts.size())
                    throw std::runtime_error("The file group has no page " + pages[i]);
                m = static_cast<std::ptrdiff_t>(index);
                local = static_cast<int32_t>(n - before);
            }
            if (i == 0)
                current = m;
            if (m != current) {
                PrintRun(m_members[static_cast<std::size_t>(current)], run);
                if (i < pages.size())
                    Printer.NewPage();
                current = m;
                run.clear();
            }
            if (i < pages.size())
                run.push_back(local);
        }
    } catch (...) {
        EndStartedDocumentAfterFailure(Printer, true);
        throw;
    }
    return EndStartedDocument(Printer, true);
}

} // namespace pb
