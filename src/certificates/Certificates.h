#pragma once

// The program's own certificate authority and the certificates it signs.
//
// The CA and its private key live in a PKCS#12 file, the vault. The default vault (at the
// default path) is managed here: created when missing, recreated when unreadable, renewed when
// it ends within 15 days. A vault at any other path is only read. A new server certificate for
// "localhost" is signed at every start, and short-lived session certificates on request.
//
// Every routine takes its inputs explicitly (paths, password, names, clock, elevation), so the
// settings and host look-ups stay with the callers.

#include "core/OpenSsl.h"
#include "platform/EventLog.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pb {

using TClock = std::function<std::chrono::system_clock::time_point()>;

/// Where the vault is, how it is protected, and whether it is the default vault.
struct TVaultLocation {
    std::string path;
    std::string password;
    bool isDefault = true;
};

/// The exported PEM copies (certificate only, never the key).
struct TCertificatePaths {
    std::string caCopyFile; ///< written when the vault is created and at every opening
    std::string serverCertFile; ///< written at every creation of a server certificate
    /// The copy that an elevated installation writes from the vault's certificate in memory, in
    /// a folder that only root can change, and installs the trust stores from (the user's copy
    /// is the user's to change at any moment); stores that keep a path (Firefox policies) keep
    /// this one. Read by the user's process to check what the elevated run did.
    std::string systemCaCopyFile;
};

/// What the vault routines need besides the vault itself.
struct TCertificateEnvironment {
    TVaultLocation vault;
    TCertificatePaths paths;
    /// The local clock; the system clock when empty.
    TClock now;
    /// Whether this process has administrator rights; false when empty.
    std::function<bool()> isElevated;
    /// Re-runs the program with administrator rights and the option "-c" and waits for it; true
    /// when it ran and ended with status 0. Empty: no elevation is possible.
    std::function<bool()> runElevated;
    /// Whether this process may write the folder of a path; CanWriteFolderOf when empty.
    std::function<bool(const std::string& path)> canWriteFolderOf;
    /// Where warnings (a kept CA that could not be renewed) go; may be null.
    EventLog* eventLog = nullptr;
    /// When this process is elevated and ownerUid is set (not -1), the vault and the CA copy it
    /// writes are given to that user, so the user's own process can read them afterwards.
    int ownerUid = -1;

    std::chrono::system_clock::time_point Now() const;
    bool IsElevated() const;
    bool CanWriteFolderOf(const std::string& path) const;
};

/// An in-memory list of certificates with their keys. The storage made by OpenCertificateVault
/// holds the CA with its private key first. Not thread-safe; the owner uses it on one thread at a
/// time.
class TCertificateStorage {
public:
    void Add(TCertificateWithKey item);
    /// Replaces the entry at index (0 <= index < Count()).
    void Replace(size_t index, TCertificateWithKey item);
    size_t Count() const { return m_items.size(); }
    const TCertificateWithKey& At(size_t index) const { return m_items.at(index); }
    TCertificateWithKey& At(size_t index) { return m_items.at(index); }

private:
    std::vector<TCertificateWithKey> m_items;
};

/// One subject alternative name of the server certificate.
struct TAltName {
    enum class Kind { Dns, Ip };
    Kind kind = Kind::Dns;
    std::string value;
    bool operator==(const TAltName&) const = default;
};

/// Inputs of the server certificate besides the CA.
struct TServerCertificateInput {
    std::vector<std::string> localAddresses; ///< the host's IPv4 addresses
    std::vector<std::string> sanLines; ///< the lines of the "san" list
    std::string serverCertFile; ///< where the PEM copy goes
    EventLog* eventLog = nullptr; ///< receives a warning per skipped line; may be null
};

// Fixed texts of the failures.
inline constexpr const char* kCaCopyFailedText = "Could not create the CA certificate copy.";
inline constexpr const char* kVaultWriteFailedText = "Could not create the certificates vault.";
/// Format texts: the vault path replaces "%s".
inline constexpr const char* kVaultMissingFormat = "The specified Certificate Authority file path `%s` does not exist!";
inline constexpr const char* kVaultRecreateFailedFormat = "Could not create the Certificate Authority file `%s`";
inline constexpr const char* kVaultInvalidFormat
    = "The specified Certificate Authority file path `%s` is not valid. Verify "
      "the file is PFX format and the specified password is correct.";

/// The format text with its "%s" replaced by value.
std::string FormatText(const char* format, const std::string& value);

/// "<product name> CA Root - " followed by 8 random characters from 0-9, A-Z and a-y.
/// Reentrant.
std::string GenerateCACommonName(const std::string& productName);

/// A new self-signed CA (RSA 4096, valid from yesterday 00:00 local time to now + 390 days) named
/// after the brand. Reentrant; throws std::runtime_error when OpenSSL fails.
TCertificateWithKey CreateCACertificate(std::chrono::system_clock::time_point now);

/// Makes a new CA and writes it to the vault (replacing it in one step) and to the CA copy.
/// When this process is not elevated and cannot write the vault's folder, it instead re-runs the
/// program elevated with "-c" (env.runElevated) and returns. Throws kCaCopyFailedText or
/// kVaultWriteFailedText; the old vault file is then unchanged. GUI thread.
void CreateCertificateVault(const TCertificateEnvironment& env);

/// Opens the vault: the CA with its private key first in the returned storage (owned by the
/// caller). Creates, recreates or renews the default vault as needed, writes the CA copy. Throws
/// std::runtime_error with the fixed texts above. GUI thread.
std::unique_ptr<TCertificateStorage> OpenCertificateVault(const TCertificateEnvironment& env);

/// Reads the vault as OpenCertificateVault does but never creates, recreates or renews it, and
/// never asks for elevation: for checking what an elevated run has made. Throws the file-open
/// text when it is missing, the "Could not create" text (default vault) or the "is not valid"
/// text (any other vault) when it cannot be read. GUI thread.
std::unique_ptr<TCertificateStorage> LoadCertificateVault(const TCertificateEnvironment& env);

/// The alternative names of the server certificate in order: "localhost", 127.0.0.1, the local
/// addresses, then the "san" lines. Lines are trimmed; empty lines and lines that are neither an
/// IPv4 address nor a host name are skipped, each with a warning in input.eventLog. Reentrant.
std::vector<TAltName> BuildServerAltNames(const TServerCertificateInput& input);

/// A new server certificate for "localhost" signed by ca (which holds its key), written as PEM
/// to input.serverCertFile (missing folders are created; a failure throws). Its key is key when
/// given (a spare key that no certificate used yet), else a new one. Throws std::runtime_error.
/// Reentrant.
TCertificateWithKey CreateServerCertificate(const TCertificateWithKey& ca, const TServerCertificateInput& input,
    std::chrono::system_clock::time_point now, EvpPkeyPtr key = nullptr);

/// The spare server key that an earlier run made, when there is a valid one; the file is deleted
/// before the key is returned, so each key serves one start only. Nothing when there is none or it
/// does not open with passphrase. Reentrant.
EvpPkeyPtr TakeSpareServerKey(const std::string& path, const std::string& passphrase);
/// Makes a new server key and stores it at path (0600, PKCS#8 encrypted with passphrase), so the
/// next start need not wait for a key. Slow (an RSA key); meant for a background thread. Throws
/// std::runtime_error on failure.
void StoreSpareServerKey(const std::string& path, const std::string& passphrase);

/// A new session certificate (RSA 2048, one day) signed by ca; nothing is written. Reentrant.
TCertificateWithKey CreateSessionCertificate(const TCertificateWithKey& ca, std::chrono::system_clock::time_point now);

/// Whether cert is a certificate authority: basic constraints CA:TRUE and key usage keyCertSign.
bool IsCertificateAuthority(X509* cert);

/// PEM text of one certificate. Throws std::runtime_error when OpenSSL fails.
std::string CertificateToPem(X509* cert);

/// The first certificate of a PEM text, or null when it holds none. Never throws.
X509Ptr CertificateFromPem(const std::string& pem);

/// The first certificate of a PEM file, or null when it cannot be read or holds none.
X509Ptr ReadCertificateFile(const std::string& path);

/// Writes the PEM text of cert to path (mode 0644, missing folders created). Throws
/// std::runtime_error on failure.
void WriteCertificateFile(X509* cert, const std::string& path);

/// The certificates of a PKCS#12 file: the one with the private key first, then any others.
/// Opens files written with older (legacy) algorithms too. Throws std::runtime_error when the
/// file cannot be read, decrypted or has no certificate with its key.
std::unique_ptr<TCertificateStorage> LoadVaultFile(const std::string& path, const std::string& password);

/// Writes the storage's first entry (certificate and key) as PKCS#12 (AES-256, PBKDF2,
/// SHA-256 MAC) protected by password, mode 0600, replacing path in one step. Throws
/// std::runtime_error on failure.
void SaveVaultFile(const TCertificateStorage& storage, const std::string& path, const std::string& password);

} // namespace pb
