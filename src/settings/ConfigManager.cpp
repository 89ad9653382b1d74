/*
 * Keeps the program's settings as attributes of one XML root element, held in memory and saved to
 * a file. Init or InitAt must run first; until then reading or changing a setting throws. Reads go
 * through ReadValue and see the document in memory. Changes go through Change, which takes the
 * locks, reloads the file, edits it and writes it back, so that processes sharing the folder keep
 * each other's changes. Password values are sealed with AES-256-GCM on the way in and opened on
 * the way out, with a key kept in its own file.
 */
#include "settings/ConfigManager.h"

#include "core/AppUtils.h"
#include "core/Base64.h"
#include "core/Branding.h"
#include "core/FileUtils.h"
#include "platform/EventLog.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <optional>
#include <pugixml.hpp>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace pb {

namespace {

// Sealed values: prefix + Base64(nonce | ciphertext | tag). The key name is bound to the value as
// additional data, so a sealed text moved to another key does not open.
constexpr std::string_view kSealPrefix = "enc1:";
// These sizes fix the stored format: AES-256 takes 32 key bytes, and 12 is OpenSSL's default GCM
// nonce length, so no call sets it. Changing one makes values already sealed unreadable.
constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;

// The match is exact, including case. A name added here keeps working with a clear value already
// in the file, because Unseal passes it through; a name removed would make GetString return the
// sealed text itself.
bool IsPasswordKey(std::string_view key)
{
    return key == "VaultPassword" || key == "ProxyPass";
}

// lock guards the other fields, and the helpers that take this state expect their caller to hold
// it. doc is the file as last loaded or written, not a live view of it.
struct TSettingsState {
    std::mutex lock;
    bool initialised = false;
    std::string folder;
    std::string file;
    std::string lockFile;
    std::string keyFile;
    pugi::xml_document doc;
    std::string key; // the sealing key once read or made; empty before
};

TSettingsState& State()
{
    static TSettingsState* state = new TSettingsState; // never freed: used until the process ends
    return *state;
}

void RequireInitialised(const TSettingsState& s)
{
    if (!s.initialised)
        throw std::logic_error("The settings are used before TConfigManager::Init");
}

// A key becomes an XML attribute name, so only ASCII letters, digits and underscores pass, with no
// digit first: "ProxyPass" is taken; "9x", "a-b" and empty text throw.
void CheckKey(const std::string& key)
{
    bool ok = !key.empty() && !(key[0] >= '0' && key[0] <= '9');
    for (const char c : key)
        ok = ok && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
    if (!ok)
        throw std::invalid_argument("Not a settings key: \"" + key + "\"");
}

void ResetDocument(pugi::xml_document& doc)
{
    doc.reset();
    doc.append_child("CONFIG");
}

/// Loads the settings file into doc; a missing file gives an empty document.
void LoadDocument(const std::string& file, pugi::xml_document& doc)
{
    const std::optional<std::string> text = ReadWholeFile(file);
    if (!text) {
        ResetDocument(doc);
        return;
    }
    // Parsed into a separate document, so a damaged file throws and leaves doc as it was.
    pugi::xml_document loaded;
    const pugi::xml_parse_result result
        = loaded.load_buffer(text->data(), text->size(), pugi::parse_default | pugi::parse_declaration);
    if (!result)
        throw std::runtime_error(file + ": " + result.description() + " at offset " + std::to_string(result.offset));
    doc.reset(loaded);
}

std::string SerialiseDocument(pugi::xml_document& doc)
{
    // Always one declaration naming UTF-8, whatever the loaded file had.
    while (doc.first_child() && doc.first_child().type() == pugi::node_declaration)
        doc.remove_child(doc.first_child());
    // The flag format_no_declaration only stops pugixml from adding a default declaration; the
    // node made here is still written.
    pugi::xml_node decl = doc.prepend_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_default | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

// ---- sealing key ---------------------------------------------------------------------------

std::optional<std::string> ReadKeyFile(const std::string& path)
{
    // O_NOFOLLOW makes a symbolic link at this path an error rather than a key. Only a missing
    // file counts as "no key"; other failures throw, so that SealingKey does not go on to make a
    // new one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw std::system_error(errno, std::generic_category(), "Cannot open " + path);
    }
    // One byte more than a key, so that a file that is too long shows: 33 or more bytes read as
    // 33, which is not 32, and the file is refused like a short one.
    std::string key(kKeyBytes + 1, '\0');
    size_t have = 0;
    while (have < key.size()) {
        const ssize_t got = ::read(fd, key.data() + have, key.size() - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        have += static_cast<size_t>(got);
    }
    ::close(fd);
    if (have != kKeyBytes) {
        OPENSSL_cleanse(key.data(), key.size());
        throw std::runtime_error("The key file " + path + " is damaged");
    }
    key.resize(kKeyBytes);
    return key;
}

/// The sealing key; made when create is true and no key file exists. Empty when there is none.
const std::string& SealingKey(TSettingsState& s, bool create)
{
    // The reference returned is to s.key itself and holds only while the settings lock is held. An
    // empty key means "not known yet", so the file is looked for again on the next call.
    if (!s.key.empty())
        return s.key;
    if (std::optional<std::string> key = ReadKeyFile(s.keyFile)) {
        s.key = std::move(*key);
        return s.key;
    }
    if (!create)
        return s.key;

    std::string key(kKeyBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1)
        throw std::runtime_error("Cannot make the settings key: no random bytes");
    // Written whole under a temporary name and linked to the final name: link fails when another
    // process was first, and nobody ever reads a half-written key.
    // (Appended: GCC 12 at -O3 takes "." + text for an overlapping copy, a -Wrestrict false positive.)
    std::string temp = JoinPath(s.folder, std::string(".").append(TConfigManager::KeyFileName).append(".XXXXXX"));
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "Cannot write " + s.keyFile);
    (void)::fchmod(fd, 0600);
    AdoptFolderOwner(fd, s.folder);
    // The bytes are forced to disk before the link below gives them the final name, so that a
    // crash does not leave that name on an incomplete key.
    const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    // Saved at once, because the close and unlink that follow may change errno.
    const int writeError = errno;
    ::close(fd);
    const bool linked = written && ::link(temp.c_str(), s.keyFile.c_str()) == 0;
    const int linkError = errno;
    ::unlink(temp.c_str());
    if (!written) {
        OPENSSL_cleanse(key.data(), key.size());
        throw std::system_error(writeError, std::generic_category(), "Cannot write " + s.keyFile);
    }
    if (!linked) {
        OPENSSL_cleanse(key.data(), key.size());
        // EEXIST means another process made the key first. Its key is taken and ours is wiped,
        // since values sealed with ours could not be opened by anyone reading the key file.
        if (linkError != EEXIST)
            throw std::system_error(linkError, std::generic_category(), "Cannot write " + s.keyFile);
        std::optional<std::string> theirs = ReadKeyFile(s.keyFile);
        if (!theirs)
            throw std::runtime_error("The key file " + s.keyFile + " vanished");
        s.key = std::move(*theirs);
        return s.key;
    }
    s.key = std::move(key);
    return s.key;
}

// Lets Seal and Unseal leave by return or throw without leaking the OpenSSL context.
struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

std::string Seal(TSettingsState& s, const std::string& key, const std::string& value)
{
    const std::string& secret = SealingKey(s, true);
    // A value of 5 bytes takes 12 + 5 + 16 = 33 bytes: the nonce at 0, the ciphertext at 12 and
    // the tag at 17. GCM ciphertext is as long as its text, so no room for padding is needed.
    std::string out(kNonceBytes + value.size() + kTagBytes, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    // GCM needs a fresh nonce for each value sealed under one key; a repeat would give away text
    // and allow forged tags. It also means that sealing the same value twice gives different
    // stored texts.
    if (RAND_bytes(bytes, static_cast<int>(kNonceBytes)) != 1)
        throw std::runtime_error("Cannot seal a setting: no random bytes");
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    bool ok = ctx
        && EVP_EncryptInit_ex(
               ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(secret.data()), bytes)
            == 1;
    // With a null output pointer the bytes are authenticated but not encrypted. Unseal must pass
    // the same key name, or its tag check fails.
    ok = ok
        && EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(key.data()),
               static_cast<int>(key.size()))
            == 1;
    ok = ok
        && EVP_EncryptUpdate(ctx.get(), bytes + kNonceBytes, &len, reinterpret_cast<const unsigned char*>(value.data()),
               static_cast<int>(value.size()))
            == 1;
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), bytes + kNonceBytes + len, &len) == 1;
    ok = ok
        && EVP_CIPHER_CTX_ctrl(
               ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), bytes + kNonceBytes + value.size())
            == 1;
    if (!ok)
        throw std::runtime_error("Cannot seal a setting");
    return std::string(kSealPrefix) + EncodeBase64(out);
}

/// The clear text of a stored password value; a clear text without the prefix is its own value,
/// and a sealed text that does not open gives empty text.
std::string Unseal(TSettingsState& s, const std::string& key, std::string_view stored)
{
    if (stored.substr(0, kSealPrefix.size()) != kSealPrefix)
        return std::string(stored);
    std::optional<std::string> sealed = DecodeBase64(stored.substr(kSealPrefix.size()));
    // The minimum is 28 bytes, an empty value. Without this check the subtraction for textBytes
    // below would wrap around.
    if (!sealed || sealed->size() < kNonceBytes + kTagBytes)
        return {};
    std::string secret;
    try {
        // Asked for with create false, because a newly made key could not open an existing value.
        // A damaged or unreadable key file ends as empty text here, whereas Seal lets the
        // exception through.
        secret = SealingKey(s, false);
    } catch (const std::exception&) {
        return {};
    }
    if (secret.empty())
        return {};
    const size_t textBytes = sealed->size() - kNonceBytes - kTagBytes;
    auto* bytes = reinterpret_cast<unsigned char*>(sealed->data());
    std::string out(textBytes, '\0');
    auto* clear = reinterpret_cast<unsigned char*>(out.data());
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    bool ok = ctx
        && EVP_DecryptInit_ex(
               ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(secret.data()), bytes)
            == 1;
    ok = ok
        && EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(key.data()),
               static_cast<int>(key.size()))
            == 1;
    // The text is written to out before it has been authenticated. It may be used only after
    // EVP_DecryptFinal_ex has accepted the tag, which must be set before that call.
    ok = ok && EVP_DecryptUpdate(ctx.get(), clear, &len, bytes + kNonceBytes, static_cast<int>(textBytes)) == 1;
    ok = ok
        && EVP_CIPHER_CTX_ctrl(
               ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), bytes + kNonceBytes + textBytes)
            == 1;
    ok = ok && EVP_DecryptFinal_ex(ctx.get(), clear + len, &len) == 1;
    OPENSSL_cleanse(secret.data(), secret.size());
    if (!ok) {
        // Wipes text that failed the tag check instead of handing it to the caller.
        OPENSSL_cleanse(out.data(), out.size());
        return {};
    }
    return out;
}

// ---- changes ---------------------------------------------------------------------------------

/// Holds the advisory lock on the lock file for one change.
class TFileLock {
public:
    // Waits without a time limit until other holders let go; a signal that interrupts the wait
    // only starts it again.
    explicit TFileLock(const std::string& path)
    {
        m_fd = OpenFileInFolder(path, O_RDWR | O_CREAT);
        if (m_fd < 0)
            throw std::system_error(errno, std::generic_category(), "Cannot open " + path);
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                // The destructor does not run when the constructor throws, so the descriptor is
                // closed here, with errno saved first.
                const int error = errno;
                ::close(m_fd);
                throw std::system_error(error, std::generic_category(), "Cannot lock " + path);
            }
        }
    }
    ~TFileLock() { ::close(m_fd); } // closing releases the lock
    // A copy would close the same descriptor twice and release the lock early.
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

private:
    int m_fd = -1;
};

/// Runs apply on the freshest document under both locks and writes the file when apply reports
/// a change. apply gets the root element.
template <class Apply> void Change(Apply apply)
{
    TSettingsState& s = State();
    // The mutex keeps out this process's threads, the file lock other processes, in that order.
    // The mutex is not recursive, so apply must not call the public methods of TConfigManager; it
    // gets the state as an argument instead.
    std::lock_guard guard(s.lock);
    RequireInitialised(s);
    MakePrivateFolders(s.folder);
    TFileLock fileLock(s.lockFile);
    // Reloaded because another process may have written since the last load; editing the older
    // copy would undo its change.
    LoadDocument(s.file, s.doc);
    pugi::xml_node root = s.doc.document_element();
    if (!apply(s, root))
        return;
    try {
        WriteFileAtomically(s.file, SerialiseDocument(s.doc));
    } catch (...) {
        // What the process reads stays what is on disk: the change that failed is dropped.
        try {
            // An error from this reload is swallowed, so that the caller sees the failure of the
            // write.
            LoadDocument(s.file, s.doc);
        } catch (...) {
        }
        throw;
    }
}

/// The value stored for key turned into T by read (given the state and the stored text), under
/// the settings lock; def when the key is not set.
template <class T, class Read> T ReadValue(const std::string& key, T def, Read read)
{
    TSettingsState& s = State();
    std::lock_guard guard(s.lock);
    RequireInitialised(s);
    // Only memory is read, so what another process wrote shows after the next Change or Init here.
    // The text belongs to the document, so read must turn it into a value of its own before the
    // lock is released.
    const pugi::xml_attribute attr = s.doc.document_element().attribute(key.c_str());
    if (!attr)
        return def;
    return read(s, attr.value());
}

/// For warnings: the stored text, shortened, so a long value cannot flood the log.
std::string Shown(const std::string& text)
{
    // A text of 45 characters is shown as its first 40 and three dots.
    return text.size() <= 40 ? text : text.substr(0, 40) + "...";
}

} // namespace

void TConfigManager::Init()
{
    InitAt(GetDataFolder());
}

void TConfigManager::InitAt(const std::string& dataFolder)
{
    TSettingsState& s = State();
    std::lock_guard guard(s.lock);
    // Cleared first, so that if a later step throws, the settings count as not initialised rather
    // than mixing two folders. The cached key is wiped because it belongs to the folder used
    // before.
    s.initialised = false;
    OPENSSL_cleanse(s.key.data(), s.key.size());
    s.key.clear();
    s.folder = dataFolder;
    s.file = JoinPath(dataFolder, GetConfigFileName());
    s.lockFile = s.file + ".lock";
    s.keyFile = JoinPath(dataFolder, KeyFileName);
    MakePrivateFolders(dataFolder);
    LoadDocument(s.file, s.doc);
    s.initialised = true;
}

std::string TConfigManager::GetConfigFileName()
{
    return LowerAscii(Branding().internalName) + ".config";
}

std::string TConfigManager::GetConfigFilePath()
{
    TSettingsState& s = State();
    std::lock_guard guard(s.lock);
    RequireInitialised(s);
    return s.file;
}

// def stands only for a key that is not set. A sealed password that does not open gives empty
// text, not def.
std::string TConfigManager::GetString(const std::string& key, const std::string& def)
{
    return ReadValue(key, def, [&key](TSettingsState& s, const char* stored) {
        return IsPasswordKey(key) ? Unseal(s, key, stored) : std::string(stored);
    });
}

int TConfigManager::GetInt(const std::string& key, int def)
{
    return ReadValue(
        key, def, [def](TSettingsState&, const char* stored) { return ParseDecimal(stored).value_or(def); });
}

bool TConfigManager::GetBool(const std::string& key, bool def)
{
    return ReadValue(key, def, [def](TSettingsState&, const char* stored) {
        // Case does not matter, so the "True" that SetBool writes is read back. Other texts, such
        // as "1" or "yes", give def.
        const std::string text = LowerAscii(stored);
        if (text == "true")
            return true;
        if (text == "false")
            return false;
        return def;
    });
}

void TConfigManager::SetString(const std::string& key, const std::string& value)
{
    CheckKey(key);
    // The value is stored through a C string, which would cut it at the first NUL.
    if (value.find('\0') != std::string::npos)
        throw std::invalid_argument("The value of the setting \"" + key + "\" holds a NUL character");
    Change([&](TSettingsState& s, pugi::xml_node root) {
        pugi::xml_attribute attr = root.attribute(key.c_str());
        std::string stored = value;
        // Passwords are compared after opening, because their sealed texts differ each time.
        // Returning false skips the write when nothing changes.
        if (IsPasswordKey(key)) {
            // Unchanged only when already sealed: a clear password found in the file is sealed now.
            if (attr && std::string_view(attr.value()).substr(0, kSealPrefix.size()) == kSealPrefix
                && Unseal(s, key, attr.value()) == value)
                return false;
            // Sealing comes before any edit of the document, so an exception from it leaves the
            // settings in memory as loaded.
            stored = Seal(s, key, value);
        } else if (attr && value == attr.value()) {
            return false;
        }
        if (!attr)
            attr = root.append_attribute(key.c_str());
        attr.set_value(stored.c_str());
        return true;
    });
}

void TConfigManager::SetBool(const std::string& key, bool value)
{
    SetString(key, value ? "True" : "False");
}

void TConfigManager::DeleteKey(const std::string& key)
{
    CheckKey(key);
    Change([&](TSettingsState&, pugi::xml_node root) {
        // A key that is not set gives a null attribute and so false, and the file is not
        // rewritten.
        const pugi::xml_attribute attr = root.attribute(key.c_str());
        return attr && root.remove_attribute(attr);
    });
}

int TConfigManager::GetPort(EventLog& log)
{
    const int fallback = Branding().port;
    // Read as text rather than through GetInt, so that a bad value can be told from a missing one:
    // "70000" logs a warning and gives the fallback, while an unset or empty value gives it
    // silently.
    const std::string text = GetString("Port", "");
    if (text.empty())
        return fallback;
    const std::optional<int> port = ParseDecimal(text);
    if (port && *port >= 1 && *port <= 65535)
        return *port;
    log.Write(EventType::Warning,
        "The setting \"Port\" holds \"" + Shown(text) + "\", which is not a port number from 1 to 65535; the port "
            + std::to_string(fallback) + " is used.");
    return fallback;
}

int TConfigManager::GetPrintJobsWatcherMaxThreads(EventLog& log)
{
    const int fallback = AvailableProcessorCount();
    const std::string text = GetString("PrintJobsWatcherMaxThreads", "");
    if (text.empty())
        return fallback;
    const std::optional<int> count = ParseDecimal(text);
    // 0 and negative numbers take the fallback with a warning; there is no upper limit here.
    if (count && *count >= 1)
        return *count;
    log.Write(EventType::Warning,
        "The setting \"PrintJobsWatcherMaxThreads\" holds \"" + Shown(text) + "\", which is not a positive number; "
            + std::to_string(fallback) + " threads are used.");
    return fallback;
}

// Counts the processors this thread may run on, so a process bound to 2 of 8 gets 2. If the mask
// cannot be read, the number online is used, and the result is at least 1.
int AvailableProcessorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return count;
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

} // namespace pb
