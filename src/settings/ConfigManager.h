#pragma once

#include <array>
#include <string>
#include <string_view>

namespace pb {

class EventLog;

/// Typed access to the program's XML settings file "<internal name>.config" in the user's data
/// folder: a UTF-8 document whose root element (named "CONFIG" when this class creates it) holds
/// one attribute per key. Only class methods; one process-wide state.
///
/// Thread: any thread; one lock serialises every operation (the GUI thread and the listening
/// thread both read settings). Processes: every change takes an advisory lock on a lock file
/// beside the settings file, re-reads the file, applies the change and replaces the file
/// atomically, so changes of other processes are kept and a crash never leaves a torn file.
/// A change that changes nothing (the same text, deleting a missing key) writes nothing.
///
/// The passwords "VaultPassword" and "ProxyPass" are stored sealed with AES-256-GCM under a random
/// per-user key kept in a 0600 key file in the data folder; the getters give them back in clear.
/// A clear value found in the file (hand-written) is read unchanged; a sealed value that cannot be
/// opened reads as empty text.
///
/// Errors: std::system_error for folders and files that cannot be made, read or written; a file
/// that is not well-formed XML makes Init fail with std::runtime_error carrying the parser's
/// message; std::logic_error when an operation runs before Init; std::invalid_argument for a key
/// that is not a plain name or a value holding a NUL character. No error text carries a value.
class TConfigManager {
public:
    /// The keys the command line, the HTTPS client and the settings window take by position:
    /// 0..4 the proxy, 5 the server port.
    static constexpr std::array<std::string_view, 6> ConfigKeys { "ProxyHost", "ProxyPort", "ProxyUser", "ProxyPass",
        "ProxyAuth", "Port" };

    /// Opens the settings in the user's data folder (GetDataFolder): makes every missing folder
    /// level (0700) and loads the file when it exists; a missing file is first written at the
    /// first change. Called once at start-up before any other operation.
    static void Init();
    /// Init with an explicit data folder (tests, and runs that are told the user's folder).
    /// May be called again to switch folders; the previous state is dropped.
    static void InitAt(const std::string& dataFolder);

    /// "<internal name in lower case>.config" (the name only, no folder).
    static std::string GetConfigFileName();
    /// Full path of the settings file of the current data folder. Throws std::logic_error before Init.
    static std::string GetConfigFilePath();

    /// The attribute's text, the password in clear for the two password keys; def when missing.
    static std::string GetString(const std::string& key, const std::string& def);
    /// The attribute read as a decimal integer (optional "-", digits only, int range); def when
    /// missing or not such a number.
    static int GetInt(const std::string& key, int def);
    /// true for "TRUE", false for "FALSE", letter case ignored; def for any other text or missing.
    static bool GetBool(const std::string& key, bool def);

    /// Sets the attribute (sealed for the two password keys) and writes the file at once.
    static void SetString(const std::string& key, const std::string& value);
    /// Sets the attribute to "True" or "False" and writes the file at once.
    static void SetBool(const std::string& key, bool value);
    /// Removes the attribute and writes the file at once.
    static void DeleteKey(const std::string& key);

    /// "Port" as the server port: the brand's port when the key is missing or empty; when its text
    /// is not a number from 1 to 65535, writes a warning to log and gives the brand's port.
    static int GetPort(EventLog& log);
    /// "PrintJobsWatcherMaxThreads": the number of processors available to this process when the
    /// key is missing or empty; when its text is not a positive number, writes a warning to log
    /// and gives that number of processors.
    static int GetPrintJobsWatcherMaxThreads(EventLog& log);

    /// Name of the key file beside the settings file that holds the sealing key.
    static constexpr std::string_view KeyFileName = "config.key";
};

/// Number of processors this process may run on (its affinity mask); at least 1.
int AvailableProcessorCount();

} // namespace pb
