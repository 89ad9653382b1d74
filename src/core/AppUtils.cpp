#include "core/AppUtils.h"

#include "core/Base64.h"
#include "core/Branding.h"
#include "platform/Elevation.h"
#include "platform/Registry.h"

#include "BrandingConfig.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/types.h>
#include <unistd.h>

namespace pb {

namespace {

std::atomic<Registry*> g_registry { nullptr };
std::atomic<Elevation*> g_elevation { nullptr };

size_t FindSeparator(std::string_view text, std::string_view separator)
{
    // An empty separator never occurs, so splitting on it cannot loop without progress.
    return separator.empty() ? std::string_view::npos : text.find(separator);
}

// The value of one part of an IPv4 address: decimal digits only, 0 to 255.
std::optional<uint8_t> IPv4PartValue(const std::string& part)
{
    if (part.empty())
        return std::nullopt;
    int value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > 255)
            return std::nullopt;
    }
    return static_cast<uint8_t>(value);
}

bool IsSchemeChar(char c, bool first)
{
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first)
        return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

/// Length of "scheme://" at the start of text, 0 when there is none (RFC 3986 section 3.1).
size_t SchemePrefixLength(std::string_view text)
{
    const size_t colon = text.find("://");
    if (colon == 0 || colon == std::string_view::npos)
        return 0;
    for (size_t i = 0; i < colon; ++i)
        if (!IsSchemeChar(text[i], i == 0))
            return 0;
    return colon + 3;
}

/// The numbers of the build's version, padded with zeros to count parts; "0" parts when the
/// version text is not a dotted list of numbers.
std::string VersionParts(int count)
{
    const std::string_view text = PB_VERSION_TEXT;
    std::string out;
    size_t pos = 0;
    for (int i = 0; i < count; ++i) {
        unsigned value = 0;
        if (pos <= text.size()) {
            const size_t end = std::min(text.find('.', pos), text.size());
            const auto [ptr, ec] = std::from_chars(text.data() + pos, text.data() + end, value);
            // Requiring the whole part to be consumed rejects text such as "1b" as well as an
            // empty part, which from_chars reports as an error.
            if (ec != std::errc() || ptr != text.data() + end)
                return count == 4 ? "0.0.0.0" : "0.0";
            pos = end + 1;
        }
        if (i > 0)
            out += '.';
        out += std::to_string(value);
    }
    return out;
}

} // namespace

TDateTime LocalNow()
{
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local {};
    localtime_r(&ts.tv_sec, &local);
    using namespace std::chrono;
    const local_days day { year(local.tm_year + 1900) / (local.tm_mon + 1) / local.tm_mday };
    return day + hours(local.tm_hour) + minutes(local.tm_min) + seconds(local.tm_sec)
        + milliseconds(ts.tv_nsec / 1000000);
}

// ---- text ----------------------------------------------------------------------------------

std::string TrimLeftSpaces(std::string_view text)
{
    // Only the space character is trimmed here and in TrimRightSpaces; tabs and line breaks stay.
    const size_t start = text.find_first_not_of(' ');
    return start == std::string_view::npos ? std::string() : std::string(text.substr(start));
}

std::string TrimRightSpaces(std::string_view text)
{
    const size_t end = text.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

std::string TrimSpaces(std::string_view text)
{
    return TrimLeftSpaces(TrimRightSpaces(text));
}

// Cuts at the first separator: "a=b=c" gives "a" here and "b=c" from TextAfter. Without a
// separator both return the whole text, so a caller can't tell from the result alone that none was
// found.
std::string TextBefore(std::string_view text, std::string_view separator)
{
    const size_t pos = FindSeparator(text, separator);
    return std::string(pos == std::string_view::npos ? text : text.substr(0, pos));
}

std::string TextAfter(std::string_view text, std::string_view separator)
{
    const size_t pos = FindSeparator(text, separator);
    return std::string(pos == std::string_view::npos ? text : text.substr(pos + separator.size()));
}

// Takes one item off the front of rest, so repeated calls walk a list. When no separator is left,
// head gets everything and rest becomes empty, which is how a caller sees the end. The two strings
// must be different objects.
void SplitFirst(std::string& head, std::string& rest, std::string_view separator)
{
    const size_t pos = FindSeparator(rest, separator);
    if (pos == std::string::npos) {
        head = std::move(rest);
        rest.clear();
        return;
    }
    head = rest.substr(0, pos);
    rest.erase(0, pos + separator.size());
}

void SplitFirstTrimmed(std::string& head, std::string& rest, std::string_view separator)
{
    SplitFirst(head, rest, separator);
    head = TrimSpaces(head);
    rest = TrimSpaces(rest);
}

std::string EscapeQuotes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\' || c == '\'' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

bool IsValidUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The length a lead byte announces and the range its first continuation byte must lie in
        // (RFC 3629 section 4), which rules out overlong forms, surrogates and values past U+10FFFF.
        size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (text.size() - i < length)
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF))
                return false;
        }
        i += length;
    }
    return true;
}

// Works on A to Z only and ignores the locale, so bytes of UTF-8 sequences pass through unchanged.
std::string LowerAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool SameTextLower(std::string_view a, std::string_view b)
{
    // Lowering never changes the length, so unequal sizes settle the answer without making copies.
    return a.size() == b.size() && LowerAscii(a) == LowerAscii(b);
}

const char* BoolToJSONText(bool value)
{
    return value ? "true" : "false";
}

std::string DateTimeToISO8601(TDateTime dateTime, bool isUTC)
{
    using namespace std::chrono;
    const local_days day = floor<days>(dateTime);
    const year_month_day ymd { day };
    const hh_mm_ss<milliseconds> clock { dateTime - day };
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(clock.hours().count()),
        static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()),
        static_cast<int>(clock.subseconds().count()));
    std::string out = text;
    if (isUTC)
        return out;

    // The offset that applies at this wall-clock time, so a summer date gets the summer offset
    // even when written in winter.
    tm local {};
    local.tm_year = static_cast<int>(ymd.year()) - 1900;
    local.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
    local.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
    local.tm_hour = static_cast<int>(clock.hours().count());
    local.tm_min = static_cast<int>(clock.minutes().count());
    local.tm_sec = static_cast<int>(clock.seconds().count());
    local.tm_isdst = -1;
    if (mktime(&local) == static_cast<time_t>(-1)) {
        const time_t now = time(nullptr);
        localtime_r(&now, &local);
    }
    // Minutes of UTC minus local time: negative east of UTC.
    const long bias = -local.tm_gmtoff / 60;
    if (bias == 0)
        return out;
    const long magnitude = bias < 0 ? -bias : bias;
    out.back() = bias < 0 ? '+' : '-';
    std::snprintf(text, sizeof text, "%02ld:%02ld", magnitude / 60, magnitude % 60);
    return out + text;
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The whole text must be one number that fits an int. A leading "-" is accepted, but a "+",
// spaces, trailing characters or overflow give nullopt.
std::optional<int> ParseDecimal(std::string_view text)
{
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
    if (text.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

bool IsIPv4Address(std::string_view text)
{
    return ParseIPv4Address(text).has_value();
}

std::optional<std::array<uint8_t, 4>> ParseIPv4Address(std::string_view text)
{
    std::array<uint8_t, 4> bytes {};
    std::string rest(text);
    std::string head;
    for (size_t i = 0; i < 3; ++i) {
        SplitFirstTrimmed(head, rest, ".");
        const std::optional<uint8_t> value = IPv4PartValue(head);
        if (!value)
            return std::nullopt;
        bytes[i] = *value;
    }
    const std::optional<uint8_t> last = IPv4PartValue(rest);
    if (!last)
        return std::nullopt;
    bytes[3] = *last;
    return bytes;
}

std::string GetURLPath(std::string_view text)
{
    if (!text.empty() && text.front() == '/')
        return std::string(text);
    std::string_view rest = text;
    if (const size_t scheme = SchemePrefixLength(rest); scheme > 0) {
        rest.remove_prefix(scheme);
        rest.remove_prefix(std::min(rest.find_first_of("/?#"), rest.size()));
    } else if (const size_t slash = rest.find('/');
               slash != std::string_view::npos && slash < rest.find_first_of("?#")) {
        // No scheme: plain HTTP, the text up to the first "/" being the authority.
        rest.remove_prefix(slash);
    }
    // What is left is the path, or a single name taken as a path, with query and fragment.
    rest = rest.substr(0, rest.find_first_of("?#"));
    return rest.empty() ? std::string("/") : std::string(rest);
}

// ---- bytes ---------------------------------------------------------------------------------

std::string BytesToBase64(std::string_view bytes)
{
    return EncodeBase64(bytes);
}

// Reads the least significant byte first: 01 02 00 00 gives 513. Any length other than four yields
// 0, which looks the same as four zero bytes.
uint32_t BytesToLongWord(std::string_view bytes)
{
    if (bytes.size() != 4)
        return 0;
    uint32_t value = 0;
    for (size_t i = 4; i-- > 0;)
        value = (value << 8) | static_cast<uint8_t>(bytes[i]);
    return value;
}

std::string Int64ToBytes(int64_t value)
{
    std::string out(8, '\0');
    // Shifting an unsigned copy brings in zeros at the top for negative values too. The low byte
    // goes first: 258 becomes 02 01 and six zero bytes.
    auto bits = static_cast<uint64_t>(value);
    for (char& c : out) {
        c = static_cast<char>(bits & 0xff);
        bits >>= 8;
    }
    return out;
}

// Copies the whole stream into memory from its start, whatever the position was before; the old
// position is not restored.
std::string StreamToBytes(TStream& stream)
{
    stream.SetPosition(0);
    std::string bytes(static_cast<size_t>(stream.Size()), '\0');
    stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    return bytes;
}

// Returns only a name, the prefix or "tmp" followed by 32 hex digits; no file is created and no
// folder is added.
std::string GetUniqueFileName(std::string_view prefix)
{
    unsigned char uuid[16];
    if (RAND_bytes(uuid, sizeof uuid) != 1)
        throw std::runtime_error("Random number generator failure");
    // RFC 9562 version 4 (random) with the RFC variant, the form the system's GUIDs take.
    uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0f) | 0x40);
    uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3f) | 0x80);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = prefix.empty() ? std::string("tmp") : std::string(prefix);
    for (const unsigned char b : uuid) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0f];
    }
    return out;
}

// ---- program and environment ------------------------------------------------------------------

std::string GetVersionString()
{
    return VersionParts(4);
}

std::string GetShortVersionString()
{
    return VersionParts(2);
}

std::string GetEventLogSourceName()
{
    return Branding().internalName + GetVersionString().substr(0, 1);
}

// The platform is fixed when the program is built, so a 32-bit x86 build reports "x86" on a 64-bit
// system as well.
Json GetClientAppInfoJSON()
{
#if defined(__linux__)
    constexpr const char* os = "Linux";
#else
    constexpr const char* os = "unknown";
#endif
#if defined(__x86_64__)
    constexpr const char* arch = "x86_64";
#elif defined(__aarch64__)
    constexpr const char* arch = "aarch64";
#elif defined(__i386__)
    constexpr const char* arch = "x86";
#elif defined(__arm__)
    constexpr const char* arch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    constexpr const char* arch = "riscv64";
#else
    constexpr const char* arch = "unknown";
#endif
    Json info = Json::object();
    info["version"] = GetVersionString();
    info["os"] = os;
    info["arch"] = arch;
    return info;
}

// The environment is read on each call, so the "data-home" option, which the program entry stores
// in XDG_DATA_HOME, takes effect for later calls. An empty variable counts as unset.
std::string GetLocalAppDataFolder()
{
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share";
}

std::string GetDataSubFolder()
{
    // Starts and ends with a slash, because GetDataFolder joins it to a base without one and
    // callers append file names directly.
    return "/." + LowerAscii(Branding().shortCompanyName) + "/" + LowerAscii(Branding().internalName) + "/";
}

std::string GetDataFolder()
{
    return GetLocalAppDataFolder() + GetDataSubFolder();
}

std::string GetExecutablePath()
{
    std::string path(256, '\0');
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0)
            return {};
        // readlink neither terminates the text nor reports truncation. A result that fills the
        // buffer may have been cut, so the buffer is doubled and the link read again.
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string GetInstallationRegistryKey()
{
    const TBranding& b = Branding();
    return "Software/" + b.shortCompanyName + "/" + b.internalName + "/v" + TextBefore(GetVersionString(), ".");
}

// A non-empty registry value wins over the folder of the running executable. For a program
// directly under the root, the cut leaves an empty string and the added slash makes it "/".
std::string GetInstallationFolder()
{
    std::string folder;
    if (const Registry* registry = g_registry.load())
        folder = registry->ReadString(GetInstallationRegistryKey(), "InstallationDir").value_or("");
    if (folder.empty()) {
        folder = GetExecutablePath();
        const size_t slash = folder.rfind('/');
        // Without a readable executable path, the current folder is the least surprising answer.
        folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
    }
    return folder + "/";
}

std::string GetCurrentUserName()
{
    // The limit is only a hint and may be -1, hence the 1024-byte start and the doubling on
    // ERANGE, which stops once the buffer has reached 1 MiB.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<size_t>(size) : 1024, '\0');
    passwd entry {};
    passwd* found = nullptr;
    for (;;) {
        const int rc = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found || !found->pw_name)
            return {};
        // pw_name points into buffer, so the name is copied into the returned string before buffer
        // goes away.
        return found->pw_name;
    }
}

std::string GetHostName()
{
    char name[256] = {};
    // The last byte is held back and stays zero, since a name cut to fit may come without a
    // terminator.
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

std::vector<std::string> GetLocalIPv4Addresses()
{
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* it = list; it; it = it->ifa_next) {
        // An interface can be listed without an address, so the null test must come before the
        // family is read.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        if (!inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
            continue;
        // An address that occurs on several interfaces is listed once, at its first place in the
        // system's order.
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.emplace_back(text);
    }
    freeifaddrs(list);
    return addresses;
}

bool IsVarnelProduct()
{
    return IsVarnelProduct(Branding().productName);
}

bool IsPelarionProduct()
{
    return IsPelarionProduct(Branding().productName);
}

// Compares the start of the name with case respected, so suffixes after the brand are allowed.
bool IsVarnelProduct(std::string_view productName)
{
    return productName.starts_with("Varnel");
}

bool IsPelarionProduct(std::string_view productName)
{
    return productName.starts_with("Pelarion");
}

// Without an installed Elevation object, running with effective user ID 0 counts as elevated.
bool IsElevatedAdmin()
{
    if (Elevation* elevation = g_elevation.load())
        return elevation->IsElevated();
    return geteuid() == 0;
}

bool RunElevated(const std::string& program, const std::vector<std::string>& parameters)
{
    if (Elevation* elevation = g_elevation.load())
        return elevation->RunElevated(program, parameters);
    // With nothing installed to raise rights, the program is not started at all.
    return false;
}

// Returns the previous pointer so that a caller can put it back; null uninstalls, after which
// GetInstallationFolder relies on the executable's path.
Registry* SetRegistry(Registry* registry)
{
    return g_registry.exchange(registry);
}

Elevation* SetElevation(Elevation* elevation)
{
    return g_elevation.exchange(elevation);
}

} // namespace pb
