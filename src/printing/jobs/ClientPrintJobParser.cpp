#include "printing/jobs/ClientPrintJobParser.h"

#include "certificates/CertificateDefaults.h"
#include "core/AppUtils.h"
#include "core/FileUtils.h"
#include "core/HostInfo.h"
#include "http/HTTPClient.h"
#include "http/LocalNetwork.h"
#include "printing/WorkFolders.h"
#include "printing/documents/FileGroup.h"
#include "printing/documents/FileRAW.h"
#include "printing/documents/JobFileInfoFactory.h"
#include "printing/documents/JobFileInfos.h"
#include "printing/documents/PdfSource.h"
#include "printing/jobs/ZipReader.h"
#include "printing/printer/PrinterSelection.h"
#include "printing/printer/WorkerWait.h"
#include "sites/SiteLists.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace pb {

namespace {

std::atomic<int64_t> g_downloadDeadlineMs { 0 }; // 0: the download options' own

constexpr const char* kIndexesError = "Invalid ClientPrintJob: The data indexes are not consistent";
constexpr const char* kJsonSizeError = "Invalid ClientPrintJob: The printer description is larger than 16 MiB";
constexpr const char* kPrinterTypeError = "ClientPrintJob parsing error: Invalid printer type";
constexpr const char* kCorruptError = "Invalid ClientPrintJob: The PrintFileGroup is corrupt: ";
constexpr const char* kZipError = "Invalid ClientPrintJob: Invalid ZIP file";
constexpr const char* kMetadataName = "metadata.json";
constexpr int32_t kUrlStubContentType = 4;

// The first 4 bytes of a stream of available bytes into a zeroed buffer: fewer when it is shorter.
std::string ReadHead(TStream& stream, int64_t available)
{
    std::string head(4, '\0');
    stream.SetPosition(0);
    stream.ReadBuffer(head.data(), std::min<int64_t>(4, available));
    return head;
}

// The work folder of a job, made exclusively and private, and held. Missing levels above it are
// made 0700.
THeldFolder MakeWorkFolder(const std::string& folder)
{
    try {
        MakePrivateFolders(FolderOf(folder));
        return THeldFolder::MakeAt(folder);
    } catch (const std::system_error& e) {
        throw std::runtime_error(
            "Cannot create the work folder of the job: " + std::string(std::strerror(e.code().value())));
    }
}

bool IsHttpUrl(const std::string& url)
{
    std::string scheme = url.substr(0, std::min<size_t>(url.size(), 8));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme.rfind("http://", 0) == 0 || scheme.rfind("https://", 0) == 0;
}

// Why a URL stub of a page from origin must not be fetched from host:port at address; empty when
// it may. Pages reach this computer and the private networks around it only when they come from
// there themselves (by address, or a localhost name: the origin's name is not looked up, so a
// name that a page's server answers for cannot make it local), or when the user allowed the host.
std::string LocalNetworkRefusal(const std::string& origin, const std::string& host, int port, const sockaddr& address)
{
    if (!IsLocalNetworkAddress(address))
        return {};
    try {
        if (IsLocalNetworkHost(SplitSite(origin).host))
            return {};
    } catch (const std::exception&) {
        // An origin that does not split is not a local one.
    }
    if (CheckSitePermission("//" + host) == kSiteAllowed
        || CheckSitePermission("//" + host + ":" + std::to_string(port)) == kSiteAllowed)
        return {};
    const std::string at = AddressText(address);
    return "`" + host + "`" + (at.empty() || host == at || host == "[" + at + "]" ? "" : " (" + at + ")")
        + " is on this computer or in its local network, which a page from "
        + (origin.empty() ? std::string("no origin") : "`" + origin + "`") + " may reach only when `" + host
        + "` is in the allow list";
}

// The file of a job opened for writing (created or truncated), 0600 and never through a link.
TFileStream OpenJobFile(const std::string& path, const std::string& name, int flags)
{
    const int fd = OpenFileInFolder(path, O_WRONLY | O_CREAT | flags, 0600);
    if (fd < 0)
        throw std::runtime_error("Cannot create " + name + " in the work folder: " + std::strerror(errno));
    return TFileStream(fd);
}

} // namespace

TClientPrintJobParser::TClientPrintJobParser(TStream& body)
    : m_body(body)
{
    const int64_t size = m_body.Size();
    m_dataLength = BytesToLongWord(ReadHead(m_body, size));
    if (size < 4 + static_cast<int64_t>(m_dataLength))
        throw std::runtime_error(kIndexesError);
    const int64_t descriptionSize = size - 4 - static_cast<int64_t>(m_dataLength);
    if (static_cast<uint64_t>(descriptionSize) > kMaxMetadataBytes)
        throw std::runtime_error(kJsonSizeError);
    try {
        m_body.SetPosition(4 + static_cast<int64_t>(m_dataLength));
        m_jsonRoot = ParseJson(m_body.ReadString(descriptionSize));
    } catch (const std::exception& e) {
        throw std::runtime_error(kJobJsonError + ErrorText(e));
    }
    ParsePrinterInfo();
    m_dataStream = std::make_unique<TAppFileStream>(m_body, 4, 4 + static_cast<int64_t>(m_dataLength));
    m_workFolder = JoinPath(GetTempFolder(), GetUniqueFileName(kJobFolderPrefix));
    m_rawFileName = GetUniqueFileName("raw");
    m_heldFolder = MakeWorkFolder(m_workFolder);
    // A job that fails here never reaches an operation that could remove its folder.
    try {
        ProcessData();
    } catch (...) {
        RemoveWorkFolder();
        throw;
    }
}

TClientPrintJobParser::~TClientPrintJobParser() = default;

void TClientPrintJobParser::ParsePrinterInfo()
{
    // The kinds read their members from an object: any other root names no printer.
    if (!m_jsonRoot.is_object() || !m_jsonRoot.contains("type"))
        throw std::runtime_error(kPrinterTypeError);
    const int32_t type = MemberInt(m_jsonRoot, "type", -1);
    m_printerInfo = CreatePrinterParser(type, m_jsonRoot);
    if (!m_printerInfo)
        throw std::runtime_error(kPrinterTypeError);
}

void TClientPrintJobParser::ProcessData()
{
    const std::string head = ReadHead(*m_dataStream, m_dataLength);
    if (m_dataLength >= 4 && head == std::string("PK\x03\x04", 4)) {
        m_fileType = ftZIP;
        ProcessZip();
    } else {
        m_fileType = ftRaw;
        ProcessRaw();
    }
}

void TClientPrintJobParser::ProcessZip()
{
    try {
        m_dataStream->SetPosition(0);
        m_zipReader = std::make_unique<TZipReader>(*m_dataStream);
    } catch (const std::exception& e) {
        throw std::runtime_error(kCorruptError + std::string(e.what()));
    }
    if (ExtractEntry(kMetadataName, kMaxMetadataBytes) < 0)
        throw std::runtime_error(kZipError);
    const std::optional<std::string> text = ReadWholeFile(JoinPath(m_workFolder, kMetadataName));
    if (!text)
        throw std::runtime_error(kZipError);
    m_files = TJobFileInfoFactory::Parse(*text);
    // One bound on the PDF pages of the whole job, whatever its files and their groups hold.
    const auto pdfPages = std::make_shared<TPdfPageBudget>();
    for (const auto& file : m_files)
        file->PdfPages = pdfPages;
}

void TClientPrintJobParser::ProcessRaw()
{
    auto raw = std::make_unique<TJobFileRAW>();
    raw->FileName = m_rawFileName;
    raw->Folder = m_workFolder;
    raw->Copies = 1;
    const std::string head = ReadHead(*m_dataStream, m_dataLength);
    if (m_dataLength >= 4 && head == "PCC=") {
        // The digits end at "|", at any other byte or at the end of the data. Only the first
        // few are kept: a longer number does not fit anyway.
        std::string digits;
        bool tooLong = false;
        int64_t position = 4;
        char buffer[4096];
        bool done = false;
        while (!done && position < m_dataLength) {
            const int64_t got = m_dataStream->Read(buffer, std::min<int64_t>(sizeof buffer, m_dataLength - position));
            if (got <= 0)
                throw EStreamError("Stream read error");
            for (int64_t i = 0; i < got && !done; ++i) {
                if (buffer[i] < '0' || buffer[i] > '9') {
                    done = true;
                } else if (digits.size() < 20) {
                    digits += buffer[i];
                } else {
                    tooLong = true;
                }
            }
            position += got;
        }
        const size_t significant = digits.find_first_not_of('0');
        const bool fits = !digits.empty() && !tooLong
            && (significant == std::string::npos || digits.size() - significant <= 10)
            && std::stoll(digits) <= INT32_MAX;
        if (!fits)
            throw std::runtime_error("'" + digits + (tooLong ? "..." : "") + "' is not a valid integer value");
        raw->Copies = static_cast<int32_t>(std::stoll(digits));
    }
    m_files.push_back(std::move(raw));
}

int64_t TClientPrintJobParser::ExtractEntry(const std::string& name, uint64_t cap)
{
    // What the job has already written counts: the budget is the free space left now. A file
    // written before under the same name is replaced, so its bytes are free again.
    std::string relative = name;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    struct stat st { };
    uint64_t replaced = 0;
    if (::lstat(JoinPath(m_workFolder, relative).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        replaced = static_cast<uint64_t>(st.st_size);
    const uint64_t budget = WritableBeyondReserve(m_workFolder) + replaced;
    return m_zipReader->Extract(name, m_workFolder, std::min(cap, budget));
}

std::string TClientPrintJobParser::ExtractFile(const std::string& fileName, int32_t contentType)
{
    struct stat st { };
    if (::lstat(m_workFolder.c_str(), &st) != 0) {
        m_heldFolder.Remove();
        m_heldFolder = MakeWorkFolder(m_workFolder);
        m_removed = false;
    }
    if (m_fileType == ftRaw) {
        const std::string path = JoinPath(m_workFolder, m_rawFileName);
        uint64_t replaced = 0;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            replaced = static_cast<uint64_t>(st.st_size);
        const uint64_t budget = WritableBeyondReserve(m_workFolder) + replaced;
        if (m_dataLength > budget)
            ThrowTooLargeToExtract(m_rawFileName, budget);
        TFileStream out = OpenJobFile(path, m_rawFileName, O_TRUNC);
        m_dataStream->SetPosition(0);
        if (m_dataLength > 0)
            out.CopyFrom(*m_dataStream, m_dataLength);
        return m_workFolder + "/";
    }
    CheckJobFileName(fileName);
    if (contentType != kUrlStubContentType) {
        ExtractEntry(fileName, UINT64_MAX);
        return m_workFolder + "/";
    }
    // A stub is a small JSON object that is read whole: it gets the cap of "metadata.json".
    if (ExtractEntry(fileName, kMaxMetadataBytes) < 0)
        throw std::runtime_error("The job has no file named " + fileName);
    std::string relative = fileName;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const std::string path = JoinPath(m_workFolder, relative);
    const std::string text = ReadWholeFile(path).value_or(std::string());
    if (text.empty())
        return m_workFolder + "/";
    const std::string url = MemberString(ParseJsonOrFail(text, kJobJsonError), "url");
    if (url.empty())
        return m_workFolder + "/";
    if (!IsHttpUrl(url))
        throw std::runtime_error("The file " + fileName + " of the job names an address that is not http or https");
    // Downloaded beside the stub and put in its place only once the server sent the file: an
    // error page never becomes the file.
    const std::string partName = GetUniqueFileName("dl");
    const std::string partPath = JoinPath(FolderOf(path), partName);
    THTTPClientOptions options = DownloadClientOptions(m_workFolder);
    options.proxy = ProxyFromSettings;
    options.extraCaFile = GetCACertFilePath();
    options.serverCheck = [&origin = m_pageOrigin](const std::string& host, int port, const sockaddr& address) {
        return LocalNetworkRefusal(origin, host, port, address);
    };
    if (const int64_t deadline = g_downloadDeadlineMs.load(); deadline > 0)
        options.totalTimeoutMs = static_cast<long>(deadline);
    int status = 0;
    std::string failure;
    try {
        TFileStream out = OpenJobFile(partPath, partName, O_EXCL);
        HTTPClient client(options);
        // On a worker thread while the GUI thread serves other pages; the job's printer
        // selection is put back afterwards.
        const auto download = [&] { RunOnWorker([&] { status = client.Get(url, "", &out); }); };
        if (Printer)
            WaitKeepingSelection(*Printer, download);
        else
            download();
        if (status != 0)
            failure = "the server answered with status " + std::to_string(status);
        else
            failure = client.LastError().empty() ? std::string("no answer") : client.LastError();
    } catch (...) {
        ::unlink(partPath.c_str());
        throw;
    }
    if (status < 200 || status > 299) {
        ::unlink(partPath.c_str());
        throw std::runtime_error("Could not download the file " + fileName + " of the job: " + failure);
    }
    if (::rename(partPath.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(partPath.c_str());
        throw std::runtime_error("Cannot write " + fileName + " in the work folder: " + std::strerror(error));
    }
    return m_workFolder + "/";
}

void TClientPrintJobParser::RemoveExtractedFile(const TJobFileInfo& file) noexcept
{
    const std::string path = file.FilePath();
    if (m_workFolder.empty() || path.rfind(m_workFolder + "/", 0) != 0)
        return;
    ::unlink(path.c_str());
    if (dynamic_cast<const TJobFileGroupInfo*>(&file)) {
        std::error_code error;
        std::filesystem::remove_all(TFileGroup::GroupFolderOf(path), error);
    }
}

void TClientPrintJobParser::SetDownloadDeadline(std::chrono::milliseconds deadline)
{
    g_downloadDeadlineMs = std::max<int64_t>(deadline.count(), 0);
}

std::string TClientPrintJobParser::RelativeToWorkFolder(std::string text) const
{
    if (m_workFolder.empty())
        return text;
    const std::string prefix = m_workFolder + "/";
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at))
        text.erase(at, prefix.size());
    return text;
}

void TClientPrintJobParser::RemoveWorkFolder() noexcept
{
    if (m_removed || m_workFolder.empty())
        return;
    m_heldFolder.Remove();
    m_removed = true;
}

} // namespace pb
