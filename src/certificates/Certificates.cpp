#include "certificates/Certificates.h"

#include "core/AppUtils.h"
#include "core/Branding.h"
#include "core/FileUtils.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace pb {

namespace {

using std::chrono::system_clock;

constexpr int kCaKeyBits = 4096;
constexpr int kServerKeyBits = 2048;
constexpr int kSessionKeyBits = 2048;
constexpr long kDay = 24L * 60 * 60;
constexpr long kCertificateDays = 390;
constexpr long kRenewalMarginDays = 15;
constexpr int kPkcs12Iterations = 20000;

[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + TakeOpenSslError("OpenSSL failure"));
}

/// Older vaults may be protected with RC2 or 3DES, which OpenSSL 3 keeps in its legacy
/// provider. Loading a provider explicitly stops the default one from loading on its own, so
/// both are loaded, once per process.
void LoadProviders()
{
    static std::once_flag once;
    static OSSL_PROVIDER* legacy = nullptr;
    static OSSL_PROVIDER* standard = nullptr;
    std::call_once(once, [] {
        legacy = OSSL_PROVIDER_load(nullptr, "legacy"); // absent on some systems: modern vaults still open
        standard = OSSL_PROVIDER_load(nullptr, "default");
        ERR_clear_error();
        // Unloaded before OpenSSL's own clean-up (exit handlers run in reverse order), so the
        // legacy module's memory is released before its library is unmapped.
        std::atexit([] {
            if (legacy)
                OSSL_PROVIDER_unload(legacy);
            if (standard)
                OSSL_PROVIDER_unload(standard);
        });
    });
}

EvpPkeyPtr MakeRsaKey(int bits)
{
    EvpPkeyPtr key(EVP_RSA_gen(static_cast<unsigned>(bits)));
    if (!key)
        Fail("Cannot generate an RSA key");
    return key;
}

bool FitsPrintableString(const std::string& text)
{
    static const std::string extra = " '()+,-./:=?";
    for (const char c : text) {
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum && extra.find(c) == std::string::npos)
            return false;
    }
    return true;
}

void AddNameEntry(X509_NAME* name, int nid, const std::string& value)
{
    const int type = FitsPrintableString(value) ? V_ASN1_PRINTABLESTRING : V_ASN1_UTF8STRING;
    if (X509_NAME_add_entry_by_NID(name, nid, type, reinterpret_cast<const unsigned char*>(value.data()),
            static_cast<int>(value.size()), -1, 0)
        != 1)
        Fail("Cannot build a certificate name");
}

/// C, O and CN in this order, from the brand and commonName.
void SetSubject(X509* cert, const std::string& commonName)
{
    X509_NAME* name = X509_get_subject_name(cert);
    AddNameEntry(name, NID_countryName, Branding().companyCountry);
    AddNameEntry(name, NID_organizationName, Branding().companyName);
    AddNameEntry(name, NID_commonName, commonName);
}

time_t YesterdayMidnight(time_t now)
{
    tm local {};
    localtime_r(&now, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_mday -= 1;
    local.tm_isdst = -1;
    return mktime(&local);
}

void SetValidity(X509* cert, system_clock::time_point now, long days)
{
    const time_t t = system_clock::to_time_t(now);
    if (!ASN1_TIME_set(X509_getm_notBefore(cert), YesterdayMidnight(t))
        || !ASN1_TIME_set(X509_getm_notAfter(cert), t + days * kDay))
        Fail("Cannot set the certificate validity");
}

void SetSerial(X509* cert, BIGNUM* bn)
{
    ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(bn, nullptr);
    BN_free(bn);
    if (!serial || X509_set_serialNumber(cert, serial) != 1) {
        ASN1_INTEGER_free(serial);
        Fail("Cannot set the serial number");
    }
    ASN1_INTEGER_free(serial);
}

/// A random positive serial of exactly 127 bits: unique across renewals, so a browser that still
/// remembers an earlier CA or server certificate never sees two certificates with one serial.
void SetRandomSerial(X509* cert)
{
    BIGNUM* bn = BN_new();
    if (!bn || BN_rand(bn, 127, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) != 1) {
        BN_free(bn);
        Fail("Cannot draw a serial number");
    }
    SetSerial(cert, bn);
}

/// A random 64-bit integer between 1557 and 2^63 - 2, its 8 bytes lowest first as the serial's
/// bytes, read as a positive number.
void SetSessionSerial(X509* cert)
{
    constexpr uint64_t low = 1557;
    constexpr uint64_t span = (uint64_t { 1 } << 63) - 1 - low; // values low .. 2^63 - 2
    uint64_t value = 0;
    for (;;) {
        uint64_t r = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1)
            Fail("Cannot draw a serial number");
        r &= ~(uint64_t { 1 } << 63);
        if (r < span) {
            value = low + r;
            break;
        }
    }
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
    if (!bn)
        Fail("Cannot set the serial number");
    SetSerial(cert, bn);
}

/// Adds value as the extension nid, then frees it with freeValue whether that worked or not.
template <class T, class Free> void AddExtension(X509* cert, int nid, T* value, bool critical, Free freeValue)
{
    const std::unique_ptr<T, Free> owned(value, freeValue);
    if (X509_add1_ext_i2d(cert, nid, value, critical ? 1 : 0, X509V3_ADD_REPLACE) != 1)
        Fail("Cannot add a certificate extension");
}

/// Subject key identifier from the key, authority key identifier from the issuer's.
void AddKeyIdentifiers(X509* cert, X509* issuer)
{
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    for (const auto& [nid, value] : { std::pair { NID_subject_key_identifier, "hash" },
             std::pair { NID_authority_key_identifier, "keyid:always" } }) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (!ext || X509_add_ext(cert, ext, -1) != 1) {
            X509_EXTENSION_free(ext);
            Fail("Cannot add a key identifier");
        }
        X509_EXTENSION_free(ext);
    }
}

void AddCaExtensions(X509* cert)
{
    BASIC_CONSTRAINTS* bc = BASIC_CONSTRAINTS_new();
    bc->ca = 0xFF;
    bc->pathlen = ASN1_INTEGER_new();
    ASN1_INTEGER_set(bc->pathlen, 1);
    AddExtension(cert, NID_basic_constraints, bc, true, BASIC_CONSTRAINTS_free);

    ASN1_BIT_STRING* usage = ASN1_BIT_STRING_new();
    ASN1_BIT_STRING_set_bit(usage, 5, 1); // keyCertSign
    ASN1_BIT_STRING_set_bit(usage, 6, 1); // cRLSign
    AddExtension(cert, NID_key_usage, usage, false, ASN1_BIT_STRING_free);
}

void AddServerExtensions(X509* cert, const std::vector<TAltName>& names)
{
    EXTENDED_KEY_USAGE* eku = sk_ASN1_OBJECT_new_null();
    sk_ASN1_OBJECT_push(eku, OBJ_nid2obj(NID_server_auth));
    sk_ASN1_OBJECT_push(eku, OBJ_nid2obj(NID_client_auth));
    AddExtension(cert, NID_ext_key_usage, eku, true,
        [](EXTENDED_KEY_USAGE* p) { sk_ASN1_OBJECT_pop_free(p, ASN1_OBJECT_free); });

    // Each name becomes its own GENERAL_NAME, so no text of the "san" list is ever parsed as
    // OpenSSL configuration.
    GENERAL_NAMES* gens = sk_GENERAL_NAME_new_null();
    bool ok = gens != nullptr;
    for (const TAltName& n : names) {
        if (!ok)
            break;
        GENERAL_NAME* gen = GENERAL_NAME_new();
        ok = gen != nullptr;
        if (ok && n.kind == TAltName::Kind::Dns) {
            ASN1_IA5STRING* text = ASN1_IA5STRING_new();
            ok = text && ASN1_STRING_set(text, n.value.data(), static_cast<int>(n.value.size())) == 1;
            if (ok)
                GENERAL_NAME_set0_value(gen, GEN_DNS, text);
            else
                ASN1_IA5STRING_free(text);
        } else if (ok) {
            const std::optional<std::array<uint8_t, 4>> address = ParseIPv4Address(n.value);
            ASN1_OCTET_STRING* bytes = ASN1_OCTET_STRING_new();
            ok = bytes && address
                && ASN1_OCTET_STRING_set(bytes, address->data(), static_cast<int>(address->size())) == 1;
            if (ok)
                GENERAL_NAME_set0_value(gen, GEN_IPADD, bytes);
            else
                ASN1_OCTET_STRING_free(bytes);
        }
        if (ok)
            ok = sk_GENERAL_NAME_push(gens, gen) > 0;
        if (!ok)
            GENERAL_NAME_free(gen);
    }
    if (ok)
        ok = X509_add1_ext_i2d(cert, NID_subject_alt_name, gens, 0, X509V3_ADD_REPLACE) == 1;
    GENERAL_NAMES_free(gens);
    if (!ok)
        Fail("Cannot add the subject alternative names");
}

/// The common part of the server and session certificates: a new key, subject, issuer, validity.
TCertificateWithKey StartIssued(const TCertificateWithKey& ca, int bits, const std::string& commonName,
    system_clock::time_point now, long days, EvpPkeyPtr key = nullptr)
{
    if (!ca.certificate || !ca.key)
        throw std::runtime_error("The certificate authority has no private key");
    TCertificateWithKey out;
    out.key = key ? std::move(key) : MakeRsaKey(bits);
    out.certificate.reset(X509_new());
    X509* cert = out.certificate.get();
    if (!cert || X509_set_version(cert, 2) != 1)
        Fail("Cannot create a certificate");
    SetSubject(cert, commonName);
    if (X509_set_issuer_name(cert, X509_get_subject_name(ca.certificate.get())) != 1)
        Fail("Cannot set the issuer");
    SetValidity(cert, now, days);
    // Never valid after the CA that signs it: a CA made a year ago ends long before now + 390 days.
    const ASN1_TIME* caEnd = X509_get0_notAfter(ca.certificate.get());
    if (ASN1_TIME_compare(X509_get0_notAfter(cert), caEnd) > 0 && X509_set1_notAfter(cert, caEnd) != 1)
        Fail("Cannot set the certificate validity");
    if (X509_set_pubkey(cert, out.key.get()) != 1)
        Fail("Cannot set the public key");
    return out;
}

void Sign(X509* cert, EVP_PKEY* key)
{
    if (X509_sign(cert, key, EVP_sha256()) <= 0)
        Fail("Cannot sign the certificate");
}

/// The address in dotted decimal without blanks or leading zeros ("010.1.1.1" gives "10.1.1.1"),
/// for a text that IsIPv4Address accepts; nothing for any other.
std::optional<std::string> DottedIPv4(const std::string& text)
{
    const std::optional<std::array<uint8_t, 4>> bytes = ParseIPv4Address(text);
    if (!bytes)
        return std::nullopt;
    std::string dotted;
    for (const uint8_t byte : *bytes)
        dotted += (dotted.empty() ? "" : ".") + std::to_string(byte);
    return dotted;
}

/// A DNS host name: dot-separated labels of letters, digits and inner hyphens, 1 to 63
/// characters each, at most 253 in all; the first label may be "*". The last label is not all
/// digits (a browser would read such a name as an address).
bool IsHostName(const std::string& text)
{
    if (text.empty() || text.size() > 253)
        return false;
    size_t start = 0;
    bool lastAllDigits = false;
    for (;;) {
        const size_t dot = text.find('.', start);
        const std::string label = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        const bool wildcard = start == 0 && label == "*" && dot != std::string::npos;
        if (!wildcard) {
            if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
                return false;
            lastAllDigits = true;
            for (const char c : label) {
                const bool digit = c >= '0' && c <= '9';
                const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
                if (!digit && !letter && c != '-')
                    return false;
                lastAllDigits = lastAllDigits && digit;
            }
        }
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return !lastAllDigits;
}

std::string Trimmed(const std::string& text)
{
    const char* space = " \t\r\n";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

void Warn(EventLog* log, const std::string& message)
{
    if (log)
        log->Write(EventType::Warning, message);
}

/// MakeFolders without the error: a folder that cannot be made shows up at the first write into
/// it, with the text that write reports.
void MakeFoldersIfPossible(const std::string& folder, unsigned mode)
{
    try {
        MakeFolders(folder, mode);
    } catch (const std::system_error&) {
    }
}

/// The whole file, or nothing when it is missing or cannot be read.
std::optional<std::string> ReadFileIfPossible(const std::string& path)
{
    try {
        return ReadWholeFile(path);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

// The vault that an elevated run made for a user becomes that user's; a link or another file put
// in its place is left alone.
void GiveToOwner(const TCertificateEnvironment& env, const std::string& path)
{
    (void)GiveFileToUser(path, env.ownerUid);
}

// The copy lives in the user's data folder: writing it already gives it the folder's owner.
void WriteCaCopy(const TCertificateEnvironment& env, X509* ca)
{
    WriteCertificateFile(ca, env.paths.caCopyFile);
}

void WriteCaCopyIgnoringErrors(const TCertificateEnvironment& env, X509* ca)
{
    try {
        WriteCaCopy(env, ca);
    } catch (const std::exception&) {
        // The copy is a convenience for the user; the vault stays usable without it.
    }
}

bool EndsSoon(const TCertificateStorage& storage, system_clock::time_point now)
{
    const time_t limit = system_clock::to_time_t(now) + kRenewalMarginDays * kDay;
    return ASN1_TIME_cmp_time_t(X509_get0_notAfter(storage.At(0).certificate.get()), limit) < 0;
}

/// The vault's content, refused unless its first entry is a CA with its key.
std::unique_ptr<TCertificateStorage> LoadCaVault(const TVaultLocation& vault)
{
    auto storage = LoadVaultFile(vault.path, vault.password);
    if (!IsCertificateAuthority(storage->At(0).certificate.get()))
        throw std::runtime_error("The vault holds no certificate authority");
    return storage;
}

std::string MissingFileText(const std::string& path)
{
    return "Cannot open file \"" + path + "\". No such file or directory";
}

std::unique_ptr<TCertificateStorage> RenewVault(
    const TCertificateEnvironment& env, std::unique_ptr<TCertificateStorage> old);

std::unique_ptr<TCertificateStorage> OpenVault(const TCertificateEnvironment& env, bool manage)
{
    const TVaultLocation& vault = env.vault;
    if (::access(vault.path.c_str(), F_OK) != 0) {
        if (!vault.isDefault)
            throw std::runtime_error(FormatText(kVaultMissingFormat, vault.path));
        if (manage)
            CreateCertificateVault(env);
        if (::access(vault.path.c_str(), F_OK) != 0)
            throw std::runtime_error(MissingFileText(vault.path));
    }

    std::unique_ptr<TCertificateStorage> storage;
    try {
        storage = LoadCaVault(vault);
    } catch (const std::exception&) {
        // A vault this user may not read is not damaged: nothing is deleted or made anew.
        if (::access(vault.path.c_str(), R_OK) != 0)
            throw std::system_error(errno, std::generic_category(), "Cannot read " + vault.path);
        if (!vault.isDefault)
            throw std::runtime_error(FormatText(kVaultInvalidFormat, vault.path));
        if (!manage)
            throw std::runtime_error(FormatText(kVaultRecreateFailedFormat, vault.path));
        // The new vault replaces the unreadable one in one step, so it is not deleted first.
        ::unlink(env.paths.caCopyFile.c_str());
        CreateCertificateVault(env);
        try {
            storage = LoadCaVault(vault);
        } catch (const std::exception&) {
            throw std::runtime_error(FormatText(kVaultRecreateFailedFormat, vault.path));
        }
    }

    // Writing the copy makes its folder; a folder that cannot be made skips the copy.
    WriteCaCopyIgnoringErrors(env, storage->At(0).certificate.get());

    if (vault.isDefault && manage && EndsSoon(*storage, env.Now()))
        return RenewVault(env, std::move(storage));
    return storage;
}

/// Replaces a CA that ends within the margin. Never loops: either this process writes the new
/// vault, or one elevated run is asked to; otherwise the current CA stays in use.
std::unique_ptr<TCertificateStorage> RenewVault(
    const TCertificateEnvironment& env, std::unique_ptr<TCertificateStorage> old)
{
    std::string reason;
    if (env.IsElevated() || env.CanWriteFolderOf(env.vault.path) || !env.runElevated) {
        try {
            CreateCertificateVault(env);
            return OpenVault(env, false);
        } catch (const std::exception& e) {
            reason = e.what();
        }
    } else {
        env.runElevated();
        try {
            auto fresh = OpenVault(env, false);
            if (!EndsSoon(*fresh, env.Now()))
                return fresh;
            reason = "the run with administrator rights did not renew it";
        } catch (const std::exception& e) {
            reason = e.what();
        }
    }
    WriteCaCopyIgnoringErrors(env, old->At(0).certificate.get());
    Warn(env.eventLog,
        "The certificate authority ends within " + std::to_string(kRenewalMarginDays)
            + " days and could not be renewed; it stays in use. " + reason);
    return old;
}

} // namespace

system_clock::time_point TCertificateEnvironment::Now() const
{
    return now ? now() : system_clock::now();
}

bool TCertificateEnvironment::IsElevated() const
{
    return isElevated && isElevated();
}

bool TCertificateEnvironment::CanWriteFolderOf(const std::string& path) const
{
    return canWriteFolderOf ? canWriteFolderOf(path) : pb::CanWriteFolderOf(path);
}

void TCertificateStorage::Add(TCertificateWithKey item)
{
    m_items.push_back(std::move(item));
}

void TCertificateStorage::Replace(size_t index, TCertificateWithKey item)
{
    m_items.at(index) = std::move(item);
}

std::string FormatText(const char* format, const std::string& value)
{
    std::string out(format);
    const size_t at = out.find("%s");
    if (at != std::string::npos)
        out.replace(at, 2, value);
    return out;
}

std::string GenerateCACommonName(const std::string& productName)
{
    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxy";
    constexpr unsigned count = sizeof alphabet - 1; // 61
    std::string out = productName + " CA Root - ";
    while (out.size() < productName.size() + 11 + 8) {
        unsigned char b = 0;
        if (RAND_bytes(&b, 1) != 1)
            Fail("Cannot draw random characters");
        if (b < (256 / count) * count) // uniform: drop the bytes past the last whole round
            out += alphabet[b % count];
    }
    return out;
}

TCertificateWithKey CreateCACertificate(system_clock::time_point now)
{
    TCertificateWithKey out;
    out.key = MakeRsaKey(kCaKeyBits);
    out.certificate.reset(X509_new());
    X509* cert = out.certificate.get();
    if (!cert || X509_set_version(cert, 2) != 1)
        Fail("Cannot create a certificate");
    SetRandomSerial(cert);
    SetSubject(cert, GenerateCACommonName(Branding().productName));
    if (X509_set_issuer_name(cert, X509_get_subject_name(cert)) != 1)
        Fail("Cannot set the issuer");
    SetValidity(cert, now, kCertificateDays);
    if (X509_set_pubkey(cert, out.key.get()) != 1)
        Fail("Cannot set the public key");
    AddCaExtensions(cert);
    AddKeyIdentifiers(cert, cert);
    Sign(cert, out.key.get());
    return out;
}

void CreateCertificateVault(const TCertificateEnvironment& env)
{
    const std::string& path = env.vault.path;
    if (!env.IsElevated() && !env.CanWriteFolderOf(path) && env.runElevated) {
        env.runElevated();
        return;
    }
    MakeFoldersIfPossible(FolderOf(path), 0755);
    MakeFoldersIfPossible(FolderOf(env.paths.caCopyFile), 0700);
    // Checked before the slow key generation.
    if (!env.CanWriteFolderOf(path))
        throw std::runtime_error(kVaultWriteFailedText);

    TCertificateStorage storage;
    storage.Add(CreateCACertificate(env.Now()));
    try {
        WriteCaCopy(env, storage.At(0).certificate.get());
    } catch (const std::exception&) {
        throw std::runtime_error(kCaCopyFailedText);
    }
    try {
        SaveVaultFile(storage, path, env.vault.password);
    } catch (const std::exception&) {
        throw std::runtime_error(kVaultWriteFailedText);
    }
    GiveToOwner(env, path);
}

std::unique_ptr<TCertificateStorage> OpenCertificateVault(const TCertificateEnvironment& env)
{
    return OpenVault(env, true);
}

std::unique_ptr<TCertificateStorage> LoadCertificateVault(const TCertificateEnvironment& env)
{
    return OpenVault(env, false);
}

std::vector<TAltName> BuildServerAltNames(const TServerCertificateInput& input)
{
    std::vector<TAltName> out { { TAltName::Kind::Dns, "localhost" }, { TAltName::Kind::Ip, "127.0.0.1" } };
    for (const std::string& raw : input.localAddresses) {
        if (const std::optional<std::string> address = DottedIPv4(Trimmed(raw)))
            out.push_back({ TAltName::Kind::Ip, *address });
        else
            Warn(input.eventLog,
                "The local address \"" + raw + "\" is not an IPv4 address and was left out of the server certificate.");
    }
    for (const std::string& raw : input.sanLines) {
        const std::string line = Trimmed(raw);
        if (line.empty())
            continue;
        if (const std::optional<std::string> address = DottedIPv4(line))
            out.push_back({ TAltName::Kind::Ip, *address });
        else if (IsHostName(line))
            out.push_back({ TAltName::Kind::Dns, line });
        else
            Warn(input.eventLog,
                "The line \"" + raw + "\" of the san list is neither an IPv4 address nor a host name and was skipped.");
    }
    return out;
}

TCertificateWithKey CreateServerCertificate(
    const TCertificateWithKey& ca, const TServerCertificateInput& input, system_clock::time_point now, EvpPkeyPtr key)
{
    TCertificateWithKey out = StartIssued(ca, kServerKeyBits, "localhost", now, kCertificateDays, std::move(key));
    X509* cert = out.certificate.get();
    SetRandomSerial(cert);
    AddServerExtensions(cert, BuildServerAltNames(input));
    AddKeyIdentifiers(cert, ca.certificate.get());
    Sign(cert, ca.key.get());
    WriteCertificateFile(cert, input.serverCertFile);
    return out;
}

EvpPkeyPtr TakeSpareServerKey(const std::string& path, const std::string& passphrase)
{
    std::optional<std::string> pem;
    try {
        pem = ReadWholeFile(path);
    } catch (const std::exception&) {
        return nullptr;
    }
    // Gone before it is used: a key serves one start only, even when this process dies later.
    ::unlink(path.c_str());
    if (!pem)
        return nullptr;
    BioPtr bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
    EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>(passphrase.c_str())));
    ERR_clear_error();
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key.get()) != kServerKeyBits)
        return nullptr;
    return key;
}

void StoreSpareServerKey(const std::string& path, const std::string& passphrase)
{
    EvpPkeyPtr key = MakeRsaKey(kServerKeyBits);
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio
        || PEM_write_bio_PKCS8PrivateKey(
               bio.get(), key.get(), EVP_aes_256_cbc(), nullptr, 0, nullptr, const_cast<char*>(passphrase.c_str()))
            != 1)
        Fail("Cannot write the spare server key");
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    MakePrivateFolders(FolderOf(path));
    WriteFileAtomically(path, std::string_view(data, static_cast<size_t>(length)), 0600);
}

TCertificateWithKey CreateSessionCertificate(const TCertificateWithKey& ca, system_clock::time_point now)
{
    TCertificateWithKey out = StartIssued(ca, kSessionKeyBits, Branding().productName, now, 1);
    SetSessionSerial(out.certificate.get());
    Sign(out.certificate.get(), ca.key.get());
    return out;
}

bool IsCertificateAuthority(X509* cert)
{
    if (!cert)
        return false;
    const uint32_t flags = X509_get_extension_flags(cert);
    return (flags & EXFLAG_CA) && (flags & EXFLAG_KUSAGE) && (X509_get_key_usage(cert) & KU_KEY_CERT_SIGN);
}

std::string CertificateToPem(X509* cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1)
        Fail("Cannot write the certificate");
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(len));
}

X509Ptr CertificateFromPem(const std::string& pem)
{
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    ERR_clear_error();
    return cert;
}

X509Ptr ReadCertificateFile(const std::string& path)
{
    const std::optional<std::string> pem = ReadFileIfPossible(path);
    if (!pem)
        return nullptr;
    return CertificateFromPem(*pem);
}

void WriteCertificateFile(X509* cert, const std::string& path)
{
    const std::string pem = CertificateToPem(cert);
    MakePrivateFolders(FolderOf(path));
    WriteFileAtomically(path, pem, 0644);
}

std::unique_ptr<TCertificateStorage> LoadVaultFile(const std::string& path, const std::string& password)
{
    LoadProviders();
    const std::optional<std::string> content = ReadFileIfPossible(path);
    if (!content)
        throw std::runtime_error("Cannot read \"" + path + "\"");
    const std::string& bytes = *content;
    BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    PKCS12* p12 = bio ? d2i_PKCS12_bio(bio.get(), nullptr) : nullptr;
    if (!p12)
        Fail("Not a PKCS#12 file");
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* others = nullptr;
    const int parsed = PKCS12_parse(p12, password.c_str(), &key, &cert, &others);
    PKCS12_free(p12);
    TCertificateWithKey first { X509Ptr(cert), EvpPkeyPtr(key) };
    auto storage = std::make_unique<TCertificateStorage>();
    auto freeOthers = [&others] { sk_X509_pop_free(others, X509_free); };
    if (parsed != 1) {
        freeOthers();
        Fail("Cannot open the PKCS#12 file");
    }
    if (!first.certificate || !first.key || X509_check_private_key(first.certificate.get(), first.key.get()) != 1) {
        freeOthers();
        throw std::runtime_error("The PKCS#12 file holds no certificate with its private key");
    }
    storage->Add(std::move(first));
    while (others && sk_X509_num(others) > 0)
        storage->Add({ X509Ptr(sk_X509_shift(others)), nullptr });
    freeOthers();
    return storage;
}

void SaveVaultFile(const TCertificateStorage& storage, const std::string& path, const std::string& password)
{
    LoadProviders();
    if (storage.Count() == 0 || !storage.At(0).certificate || !storage.At(0).key)
        throw std::runtime_error("Nothing to store in the vault");
    const TCertificateWithKey& entry = storage.At(0);
    // PBES2 with PBKDF2 and AES-256 for both bags, and a SHA-256 MAC.
    PKCS12* p12 = PKCS12_create(password.c_str(), nullptr, entry.key.get(), entry.certificate.get(), nullptr,
        NID_aes_256_cbc, NID_aes_256_cbc, kPkcs12Iterations, -1, 0);
    if (!p12)
        Fail("Cannot build the PKCS#12 file");
    if (PKCS12_set_mac(p12, password.c_str(), -1, nullptr, 0, kPkcs12Iterations, EVP_sha256()) != 1) {
        PKCS12_free(p12);
        Fail("Cannot protect the PKCS#12 file");
    }
    unsigned char* der = nullptr;
    const int len = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    if (len <= 0)
        Fail("Cannot encode the PKCS#12 file");
    std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(len));
    OPENSSL_clear_free(der, static_cast<size_t>(len));
    WriteFileAtomically(path, bytes, 0600);
}

} // namespace pb
