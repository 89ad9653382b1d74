#pragma once

// The allow and block lists of sites and devices, and the permission check over them.
//
// The lists are the files "allow_list" and "block_list" in the user's data folder, UTF-8, one
// entry per line. Entries are compared whole, letter case ignored, untrimmed. The forms an entry
// can take are host, host:port, host:*, *.domain, *.domain:port and *.domain:*; an empty line
// hits nothing.
//
// Every function that works in the data folder has a form that takes the folder explicitly; the
// short form uses GetDataFolder().
//
// Thread: any thread; the functions keep no state. The list files are read afresh at every call.

#include <string>
#include <string_view>
#include <vector>

namespace pb {

inline constexpr const char* kAllowListFileName = "allow_list";
inline constexpr const char* kBlockListFileName = "block_list";
inline constexpr const char* kOldAllowListFileName = "white_list";
inline constexpr const char* kOldBlockListFileName = "black_list";

/// Results of CheckSitePermission.
inline constexpr int kSiteUndecided = 0; ///< in neither list
inline constexpr int kSiteAllowed = 1; ///< allow list
inline constexpr int kSiteBlocked = 2; ///< block list

/// A site reduced to what the lists compare.
struct TSiteParts {
    std::string host; ///< as written (letter case kept); "[...]" kept around an IPv6 address
    int port = 0; ///< 0 when the text names no port (or names port 0)
};

/// The one split of a site text, used by the check, the site question and the settings window:
/// - "scheme://[user@]host[:port][/path][?query][#fragment]": the scheme is dropped;
/// - "//host[:port]..." likewise;
/// - anything without "scheme://" is read as host[:port][/...]; so "192.168.1.20:9100" is host
///   and port; a single name without ":" or "/", such as "null" (the origin of opaque pages), is a
///   path and names no host.
/// Throws std::invalid_argument when the port is not a decimal number from 0 to 65535, when an
/// unbracketed host holds a colon, or when a "[" has no "]".
TSiteParts SplitSite(std::string_view site);

/// The site as the site question shows and remembers it: the host in lower case, followed by ":"
/// and the port when a port is named. Empty when the text does not split or names no host.
std::string SiteText(std::string_view origin);

/// Decides a page origin (scheme://host[:port]) or a device (host:port): kSiteAllowed,
/// kSiteBlocked or kSiteUndecided. Runs MigrateSiteLists first. Candidates, in order: host[:port],
/// host:*, then "*" + each dotted suffix of host[:port], then "*" + each dotted suffix of host +
/// ":*" (no wildcards for a host that begins with "."); for each candidate the allow list is asked
/// before the block list and the first hit decides. A site that does not split, names no host, or
/// whose lists cannot be read gives kSiteUndecided. Never throws.
int CheckSitePermission(std::string_view site);
int CheckSitePermission(std::string_view site, const std::string& dataFolder);

/// Copies "white_list" to "allow_list" and "black_list" to "block_list" when only the old file
/// exists, then creates "allow_list" and "block_list" empty when they are still missing. The old
/// files are never changed. Every failure is ignored (a list that is missing counts as empty).
void MigrateSiteLists();
void MigrateSiteLists(const std::string& dataFolder);

/// The lines of a list file; creates it empty (0600) first when it does not exist. A line ends at
/// CR, LF or CR LF; a line break at the end adds no entry; a UTF-8 byte order mark at the start
/// is skipped; empty lines inside the file are kept as empty entries. A file that cannot be
/// created gives an empty list. Throws std::system_error when the file cannot be read.
std::vector<std::string> LoadListFile(const std::string& path);

/// Replaces the list file with entries, each line ended with CR LF, atomically. Throws
/// std::invalid_argument when an entry holds CR or LF (it would become several entries), and
/// std::system_error when the file cannot be written.
void SaveListFile(const std::string& path, const std::vector<std::string>& entries);

/// Loads the list file (creating it), adds entry as its last line and saves it (SaveListFile).
/// Errors as LoadListFile and SaveListFile.
void AppendToListFile(const std::string& path, const std::string& entry);

} // namespace pb
