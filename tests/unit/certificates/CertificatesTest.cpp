#include "certificates/Certificates.h"
#include "core/FileUtils.h"

#include "CertificateFixture.h"
#include "TestCertificates.h"
#include "certificates/CertificateDefaults.h"
#include "platform/fake/FakeEventLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/x509v3.h>
#include <set>
#include <sys/stat.h>

namespace pb {
namespace {

using namespace std::chrono_literals;
using test::Openssl;
using test::ReadText;
using test::SharedCa;
using test::TempFolder;
using ::testing::HasSubstr;
using ::testing::Not;

std::string NameDer(X509_NAME* name)
{
    unsigned char* der = nullptr;
    const int len = i2d_X509_NAME(name, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
    OPENSSL_free(der);
    return out;
}

double DaysBetween(const ASN1_TIME* from, const ASN1_TIME* to)
{
    int days = 0, seconds = 0;
    ASN1_TIME_diff(&days, &seconds, from, to);
    return days + seconds / 86400.0;
}

time_t ToTimeT(const ASN1_TIME* t)
{
    tm out {};
    ASN1_TIME_to_tm(t, &out);
    return timegm(&out);
}

time_t LocalYesterdayMidnight()
{
    const time_t now = time(nullptr);
    tm local {};
    localtime_r(&now, &local);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_mday -= 1;
    local.tm_isdst = -1;
    return mktime(&local);
}

std::string Text(X509* cert, TempFolder& dir)
{
    const std::string file = dir / "show.pem";
    WriteCertificateFile(cert, file);
    return Openssl({ "x509", "-in", file, "-noout", "-text", "-nameopt", "sep_comma_plus_space" }).output;
}

class CertificateProfileTest : public ::testing::Test {
protected:
    void SetUp() override { test::UseTestBranding(); }
    TempFolder m_dir;
};

TEST_F(CertificateProfileTest, CaProfileAndName)
{
    TCertificateWithKey ca = SharedCa();
    X509* cert = ca.certificate.get();
    EXPECT_EQ(NameDer(X509_get_subject_name(cert)), NameDer(X509_get_issuer_name(cert)));
    EXPECT_TRUE(IsCertificateAuthority(cert));

    const std::string text = Text(cert, m_dir);
    EXPECT_THAT(text, HasSubstr("Version: 3"));
    EXPECT_THAT(text, HasSubstr("Signature Algorithm: sha256WithRSAEncryption"));
    EXPECT_THAT(text, HasSubstr("Public-Key: (4096 bit)"));
    EXPECT_THAT(text, HasSubstr("X509v3 Basic Constraints: critical\n                CA:TRUE, pathlen:1"));
    EXPECT_THAT(text, HasSubstr("X509v3 Key Usage: \n                Certificate Sign, CRL Sign"));
    EXPECT_THAT(text, HasSubstr("X509v3 Subject Key Identifier"));
    EXPECT_THAT(text, HasSubstr("X509v3 Authority Key Identifier"));
    const size_t at = text.find("Subject: ");
    ASSERT_NE(at, std::string::npos);
    const std::string subject = text.substr(at + 9, text.find('\n', at) - at - 9);
    const std::string prefix = "C=AR, O=Example Devices Ltd., CN=Testprint Bridge CA Root - ";
    ASSERT_EQ(subject.size(), prefix.size() + 8) << subject;
    EXPECT_EQ(subject.substr(0, prefix.size()), prefix);
    EXPECT_EQ(subject.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxy", prefix.size()),
        std::string::npos)
        << subject;

    // A positive random serial of at least 64 bits.
    BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    EXPECT_GE(BN_num_bits(serial), 64);
    EXPECT_FALSE(BN_is_negative(serial));
    BN_free(serial);

    EXPECT_NEAR(DaysBetween(X509_get0_notBefore(cert), X509_get0_notAfter(cert))
            - (time(nullptr) - LocalYesterdayMidnight()) / 86400.0,
        390.0, 0.01);
    EXPECT_EQ(ToTimeT(X509_get0_notBefore(cert)), LocalYesterdayMidnight());
}

TEST_F(CertificateProfileTest, CaNameAlphabetIsUniformOverSixtyOneCharacters)
{
    std::set<char> seen;
    for (int i = 0; i < 400; ++i) {
        const std::string name = GenerateCACommonName("P");
        ASSERT_EQ(name.rfind("P CA Root - ", 0), 0u);
        ASSERT_EQ(name.size(), 12u + 8u);
        for (char c : name.substr(12))
            seen.insert(c);
    }
    EXPECT_EQ(seen.count('z'), 0u);
    EXPECT_EQ(seen.size(), 61u); // 3200 draws reach every one of the 61 characters
}

TEST_F(CertificateProfileTest, NamesUsePrintableStringOnlyWhenTheTextFits)
{
    TCertificateWithKey ca = SharedCa();
    MutableBranding().companyName = "Müller & Söhne";
    TCertificateWithKey session = CreateSessionCertificate(ca, std::chrono::system_clock::now());
    const std::string file = m_dir / "session.pem";
    WriteCertificateFile(session.certificate.get(), file);
    const std::string asn1 = Openssl({ "asn1parse", "-in", file }).output;
    // The subject is the second name: C and CN fit PrintableString, the company does not.
    EXPECT_THAT(asn1, HasSubstr("PRINTABLESTRING   :AR"));
    EXPECT_THAT(asn1, HasSubstr("UTF8STRING        :Müller & Söhne"));
    EXPECT_THAT(asn1, HasSubstr("PRINTABLESTRING   :Testprint Bridge\n"));
    EXPECT_THAT(asn1, Not(HasSubstr("UTF8STRING        :Testprint Bridge")));
}

class ServerCertificateTest : public CertificateProfileTest {
protected:
    void SetUp() override
    {
        CertificateProfileTest::SetUp();
        m_ca = SharedCa();
        WriteCertificateFile(m_ca.certificate.get(), m_dir / "ca.pem");
        TServerCertificateInput input;
        input.localAddresses = { " 10.1.2.3 " };
        input.sanLines = { "192.168.1.10", "labelprinter", "a.com,IP:1.2.3.4", "x\nDNS:evil", "010.001.2.004" };
        input.serverCertFile = m_dir / "data/tmp/server.cer"; // folders missing
        input.eventLog = &m_log;
        m_server = CreateServerCertificate(m_ca, input, std::chrono::system_clock::now());
    }
    TCertificateWithKey m_ca;
    TCertificateWithKey m_server;
    FakeEventLog m_log;
};

struct VerifyCase {
    std::vector<std::string> options;
    bool valid;
};

class ServerChainTest : public ServerCertificateTest, public ::testing::WithParamInterface<VerifyCase> { };

TEST_P(ServerChainTest, OpensslJudgesTheChain)
{
    std::vector<std::string> args { "verify", "-CAfile", m_dir / "ca.pem" };
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    args.push_back(m_dir / "data/tmp/server.cer");
    const TProcessResult r = Openssl(args);
    EXPECT_EQ(r.Succeeded(), GetParam().valid) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Names, ServerChainTest,
    ::testing::Values(VerifyCase { { "-x509_strict", "-purpose", "sslserver", "-verify_hostname", "localhost" }, true },
        VerifyCase { { "-x509_strict", "-purpose", "sslserver", "-verify_ip", "127.0.0.1" }, true },
        VerifyCase { { "-verify_hostname", "localhost" }, true }, VerifyCase { { "-verify_ip", "127.0.0.1" }, true },
        VerifyCase { { "-x509_strict", "-verify_ip", "192.168.1.10" }, true },
        VerifyCase { { "-x509_strict", "-verify_hostname", "labelprinter" }, true },
        VerifyCase { { "-x509_strict", "-verify_ip", "10.1.2.3" }, true },
        VerifyCase { { "-x509_strict", "-verify_ip", "10.1.2.4" }, true },
        VerifyCase { { "-verify_hostname", "evil" }, false }, VerifyCase { { "-verify_ip", "1.2.3.4" }, false },
        VerifyCase { { "-verify_hostname", "a.com" }, false }),
    [](const auto& p) { return std::to_string(p.index) + (p.param.valid ? "_Accepted" : "_Refused"); });

TEST_F(ServerCertificateTest, ProfileAndAlternativeNamesInOrder)
{
    const std::string text = Text(m_server.certificate.get(), m_dir);
    EXPECT_THAT(text, HasSubstr("Public-Key: (2048 bit)"));
    EXPECT_THAT(text,
        HasSubstr("X509v3 Extended Key Usage: critical\n                TLS Web Server Authentication, TLS Web Client "
                  "Authentication"));
    EXPECT_THAT(text,
        HasSubstr("X509v3 Subject Alternative Name: \n                DNS:localhost, IP Address:127.0.0.1, "
                  "IP Address:10.1.2.3, IP Address:192.168.1.10, DNS:labelprinter, IP Address:10.1.2.4\n"));
    EXPECT_THAT(text, HasSubstr("Subject: C=AR, O=Example Devices Ltd., CN=localhost\n"));
    EXPECT_THAT(text, Not(HasSubstr("Basic Constraints")));
    EXPECT_EQ(NameDer(X509_get_issuer_name(m_server.certificate.get())),
        NameDer(X509_get_subject_name(m_ca.certificate.get())));
    EXPECT_NEAR(
        DaysBetween(X509_get0_notBefore(m_server.certificate.get()), X509_get0_notAfter(m_server.certificate.get())),
        390.0 + (time(nullptr) - LocalYesterdayMidnight()) / 86400.0, 0.01);
    EXPECT_EQ(X509_check_private_key(m_server.certificate.get(), m_server.key.get()), 1);
    EXPECT_NE(ASN1_INTEGER_cmp(
                  X509_get0_serialNumber(m_server.certificate.get()), X509_get0_serialNumber(m_ca.certificate.get())),
        0);

    // The written file is this certificate; the two skipped lines were logged.
    X509Ptr written = ReadCertificateFile(m_dir / "data/tmp/server.cer");
    ASSERT_TRUE(written);
    EXPECT_EQ(X509_cmp(written.get(), m_server.certificate.get()), 0);
    EXPECT_EQ(m_log.Records().size(), 2u);
}

TEST_F(ServerCertificateTest, EveryServerCertificateHasItsOwnSerialAndKey)
{
    TServerCertificateInput input;
    input.serverCertFile = m_dir / "again.cer";
    TCertificateWithKey second = CreateServerCertificate(m_ca, input, std::chrono::system_clock::now());
    EXPECT_NE(ASN1_INTEGER_cmp(
                  X509_get0_serialNumber(second.certificate.get()), X509_get0_serialNumber(m_server.certificate.get())),
        0);
    EXPECT_NE(EVP_PKEY_eq(second.key.get(), m_server.key.get()), 1);
}

TEST_F(ServerCertificateTest, SpareKeyServesOneStartOnly)
{
    const std::string path = m_dir / "data/tmp/server.key";
    StoreSpareServerKey(path, "pass phrase");
    struct stat st { };
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadWholeFile(path)->rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0), 0u) << "never in clear";

    EvpPkeyPtr spare = TakeSpareServerKey(path, "pass phrase");
    ASSERT_TRUE(spare);
    EXPECT_FALSE(FileExists(path)) << "taken keys are deleted before use";
    EXPECT_FALSE(TakeSpareServerKey(path, "pass phrase"));

    EvpPkeyPtr expected(EVP_PKEY_dup(spare.get()));
    TServerCertificateInput input;
    input.serverCertFile = m_dir / "spare.cer";
    TCertificateWithKey server
        = CreateServerCertificate(m_ca, input, std::chrono::system_clock::now(), std::move(spare));
    EXPECT_EQ(EVP_PKEY_eq(server.key.get(), expected.get()), 1);
    EXPECT_EQ(X509_verify(server.certificate.get(), m_ca.key.get()), 1);

    // A key that does not open with the passphrase is dropped, never used.
    StoreSpareServerKey(path, "pass phrase");
    EXPECT_FALSE(TakeSpareServerKey(path, "another"));
    EXPECT_FALSE(FileExists(path));
}

// A CA made long ago (here one that ends tomorrow) bounds what it signs.
TEST_F(CertificateProfileTest, IssuedCertificatesNeverEndAfterTheirCa)
{
    const TCertificateWithKey ca = test::MakeTestCa("Short CA");
    const std::string caFile = m_dir / "short-ca.pem";
    WriteCertificateFile(ca.certificate.get(), caFile);
    TServerCertificateInput input;
    input.serverCertFile = m_dir / "server.cer";
    const auto now = std::chrono::system_clock::now();
    struct TCase {
        const char* name;
        TCertificateWithKey issued;
    } cases[] = {
        { "server", CreateServerCertificate(ca, input, now) },
        { "session", CreateSessionCertificate(ca, now + 1h) },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        X509* cert = c.issued.certificate.get();
        EXPECT_EQ(ASN1_TIME_compare(X509_get0_notAfter(cert), X509_get0_notAfter(ca.certificate.get())), 0);
        EXPECT_EQ(X509_verify(cert, ca.key.get()), 1);
    }
    const TProcessResult r = Openssl({ "verify", "-CAfile", caFile, "-purpose", "sslserver", "-verify_hostname",
        "localhost", m_dir / "server.cer" });
    EXPECT_TRUE(r.Succeeded()) << r.output;
}

TEST(ServerAltNamesTest, LinesAreTrimmedAndOnlyAddressesAndHostNamesKept)
{
    FakeEventLog log;
    TServerCertificateInput input;
    input.localAddresses = { "192.168.0.5", "fe80::1" };
    input.sanLines = { " 192.168.1.10\t", "", "   ", "labelprinter", "a.com,IP:1.2.3.4", "x\nDNS:evil", "-bad.example",
        "*.example.com", "999.1.1.1", "printer-01.lan", "under_score", "a..b", std::string(64, 'a') };
    input.eventLog = &log;
    using K = TAltName::Kind;
    const std::vector<TAltName> expected { { K::Dns, "localhost" }, { K::Ip, "127.0.0.1" }, { K::Ip, "192.168.0.5" },
        { K::Ip, "192.168.1.10" }, { K::Dns, "labelprinter" }, { K::Dns, "*.example.com" },
        { K::Dns, "printer-01.lan" } };
    EXPECT_EQ(BuildServerAltNames(input), expected);
    // fe80::1 and the seven bad lines; blank lines are skipped quietly.
    const auto records = log.Records();
    ASSERT_EQ(records.size(), 8u);
    for (const EventRecord& r : records)
        EXPECT_EQ(r.type, EventType::Warning);
    EXPECT_THAT(records[1].message, HasSubstr("a.com,IP:1.2.3.4"));
}

TEST(ServerAltNamesTest, AddressLinesAreReadAsTheUtilityRoutinesReadThem)
{
    using K = TAltName::Kind;
    struct Case {
        const char* line;
        TAltName name;
    };
    const Case cases[] = {
        { "010.1.1.1", { K::Ip, "10.1.1.1" } },
        { "192.168.001.010", { K::Ip, "192.168.1.10" } },
        { "1 . 2 . 3 . 4", { K::Ip, "1.2.3.4" } },
        { "000.0.0.0", { K::Ip, "0.0.0.0" } },
        { "1.2.3.0256", { K::Dns, "" } }, // neither an address nor a host name: left out
        { "1.2.3", { K::Dns, "" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TServerCertificateInput input;
        input.sanLines = { c.line };
        const std::vector<TAltName> names = BuildServerAltNames(input);
        if (c.name.value.empty()) {
            EXPECT_EQ(names.size(), 2u);
        } else {
            ASSERT_EQ(names.size(), 3u);
            EXPECT_EQ(names[2], c.name);
        }
    }
}

TEST_F(CertificateProfileTest, SessionCertificates)
{
    TCertificateWithKey ca = SharedCa();
    const auto now = std::chrono::system_clock::now();
    TCertificateWithKey a = CreateSessionCertificate(ca, now);
    TCertificateWithKey b = CreateSessionCertificate(ca, now);
    EXPECT_NE(EVP_PKEY_eq(a.key.get(), b.key.get()), 1);
    for (const TCertificateWithKey* s : { &a, &b }) {
        X509* cert = s->certificate.get();
        EXPECT_EQ(X509_get_ext_count(cert), 0);
        EXPECT_EQ(X509_verify(cert, ca.key.get()), 1);
        EXPECT_EQ(X509_get_version(cert), 2);
        EXPECT_EQ(NameDer(X509_get_issuer_name(cert)), NameDer(X509_get_subject_name(ca.certificate.get())));
        EXPECT_EQ(EVP_PKEY_get_bits(s->key.get()), 2048);
        EXPECT_EQ(ToTimeT(X509_get0_notAfter(cert)), std::chrono::system_clock::to_time_t(now) + 86400);
        BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
        EXPECT_FALSE(BN_is_negative(serial));
        EXPECT_LE(BN_num_bytes(serial), 8);
        BN_free(serial);
    }
    EXPECT_THAT(
        Text(a.certificate.get(), m_dir), HasSubstr("Subject: C=AR, O=Example Devices Ltd., CN=Testprint Bridge\n"));
}

TEST(VaultLocationTest, FixedProductsIgnoreTheSettings)
{
    struct Case {
        const char* product;
        const char* settingPath;
        const char* settingPassword;
        const char* path;
        const char* password;
        bool isDefault;
    } cases[] = {
        { "Other", "", "", "/opt/x/vault.db", "built-in", true },
        { "Other", "/srv/my.pfx", "secret", "/srv/my.pfx", "secret", false },
        { "Other", "/opt/x/vault.db", "", "/opt/x/vault.db", "built-in", true },
        { "Pelarion Print", "/srv/my.pfx", "secret", "/opt/x/vault.db", "built-in", true },
        { "Varnel", "/srv/my.pfx", "secret", "/opt/x/vault.db", "built-in", true },
        { "My Pelarion", "/srv/my.pfx", "secret", "/srv/my.pfx", "secret", false },
        { "varnel x", "", "secret", "/opt/x/vault.db", "secret", true },
    };
    for (const Case& c : cases) {
        const TVaultLocation v
            = ResolveVaultLocation(c.settingPath, c.settingPassword, "/opt/x/", c.product, "built-in");
        EXPECT_EQ(v.path, c.path) << c.product;
        EXPECT_EQ(v.password, c.password) << c.product;
        EXPECT_EQ(v.isDefault, c.isDefault) << c.product;
    }
}

// ---- the vault ---------------------------------------------------------------------------------

class VaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::UseTestBranding();
        m_env.vault = { m_dir / "install/vault.db", "vault-password-0123456789abcdefg", true };
        m_env.paths = { m_dir / "data/ca/testbridge_ca.cer", m_dir / "data/tmp/testbridge_server.cer",
            m_dir / "system/var/lib/testbridge/testbridge_ca.cer" };
        m_env.now = [this] { return m_now; };
        m_env.isElevated = [] { return false; };
        m_env.runElevated = [this] {
            ++m_elevatedRuns;
            return m_child ? m_child() : false;
        };
        m_env.eventLog = &m_log;
    }

    void WriteSharedVault()
    {
        ASSERT_NO_THROW(MakeFolders(FolderOf(m_env.vault.path), 0755));
        test::WriteVault(SharedCa(), m_env.vault.path, m_env.vault.password);
    }

    bool SameAsShared(X509* cert) { return X509_cmp(cert, SharedCa().certificate.get()) == 0; }

    TempFolder m_dir;
    TCertificateEnvironment m_env;
    std::chrono::system_clock::time_point m_now = std::chrono::system_clock::now();
    int m_elevatedRuns = 0;
    std::function<bool()> m_child;
    FakeEventLog m_log;
};

TEST_F(VaultTest, MissingDefaultVaultIsCreatedAndOpensWithOpenssl)
{
    auto storage = OpenCertificateVault(m_env);
    ASSERT_EQ(storage->Count(), 1u);
    X509* ca = storage->At(0).certificate.get();
    EXPECT_TRUE(IsCertificateAuthority(ca));
    EXPECT_EQ(m_elevatedRuns, 0); // the folder is writable

    struct stat st { };
    ASSERT_EQ(::stat(m_env.vault.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    X509Ptr copy = ReadCertificateFile(m_env.paths.caCopyFile);
    ASSERT_TRUE(copy);
    EXPECT_EQ(X509_cmp(copy.get(), ca), 0);

    const std::vector<std::string> pass { "PBPASS=" + m_env.vault.password };
    TProcessResult r = Openssl({ "pkcs12", "-in", m_env.vault.path, "-passin", "env:PBPASS", "-nokeys" }, pass);
    ASSERT_TRUE(r.Succeeded()) << r.output;
    X509Ptr fromOpenssl = CertificateFromPem(r.output);
    ASSERT_TRUE(fromOpenssl);
    EXPECT_EQ(X509_cmp(fromOpenssl.get(), ca), 0);
    r = Openssl({ "pkcs12", "-in", m_env.vault.path, "-passin", "env:PBPASS", "-info", "-noout" }, pass);
    ASSERT_TRUE(r.Succeeded()) << r.output;
    EXPECT_THAT(r.output, HasSubstr("MAC: sha256"));
    EXPECT_THAT(r.output, HasSubstr("PBES2, PBKDF2, AES-256-CBC"));
    EXPECT_THAT(r.output, Not(HasSubstr("RC2")));
    r = Openssl({ "pkcs12", "-in", m_env.vault.path, "-passin", "pass:wrong", "-nokeys" });
    EXPECT_FALSE(r.Succeeded());

    // Opening again keeps the CA.
    auto again = OpenCertificateVault(m_env);
    EXPECT_EQ(X509_cmp(again->At(0).certificate.get(), ca), 0);
}

struct RenewalCase {
    int daysLeft;
    bool renewed;
};

class VaultRenewalTest : public VaultTest, public ::testing::WithParamInterface<RenewalCase> { };

TEST_P(VaultRenewalTest, RenewedOnlyWithinFifteenDays)
{
    WriteSharedVault();
    const time_t end = ToTimeT(X509_get0_notAfter(SharedCa().certificate.get()));
    m_now = std::chrono::system_clock::from_time_t(end) - std::chrono::hours(24 * GetParam().daysLeft);

    auto storage = OpenCertificateVault(m_env);
    EXPECT_EQ(!SameAsShared(storage->At(0).certificate.get()), GetParam().renewed);
    auto reread = LoadVaultFile(m_env.vault.path, m_env.vault.password);
    EXPECT_EQ(X509_cmp(reread->At(0).certificate.get(), storage->At(0).certificate.get()), 0);
    X509Ptr copy = ReadCertificateFile(m_env.paths.caCopyFile);
    EXPECT_EQ(X509_cmp(copy.get(), storage->At(0).certificate.get()), 0);
    EXPECT_TRUE(m_log.Records().empty());
}

INSTANTIATE_TEST_SUITE_P(Days, VaultRenewalTest, ::testing::Values(RenewalCase { 14, true }, RenewalCase { 16, false }),
    [](const auto& p) { return std::to_string(p.param.daysLeft) + "DaysLeft"; });

TEST_F(VaultTest, RenewalThatCannotReplaceTheVaultTriesOneElevatedRunAndKeepsTheCa)
{
    WriteSharedVault();
    const std::string before = ReadText(m_env.vault.path);
    m_env.canWriteFolderOf = [](const std::string&) { return false; };
    m_now = std::chrono::system_clock::from_time_t(ToTimeT(X509_get0_notAfter(SharedCa().certificate.get()))) - 24h * 3;

    auto storage = OpenCertificateVault(m_env);
    EXPECT_EQ(m_elevatedRuns, 1);
    EXPECT_TRUE(SameAsShared(storage->At(0).certificate.get()));
    EXPECT_EQ(ReadText(m_env.vault.path), before);
    ASSERT_EQ(m_log.Records().size(), 1u);
    EXPECT_EQ(m_log.Records()[0].type, EventType::Warning);

    // Without any way to elevate, the CA stays too and nothing is retried.
    m_env.runElevated = nullptr;
    storage = OpenCertificateVault(m_env);
    EXPECT_TRUE(SameAsShared(storage->At(0).certificate.get()));
    EXPECT_EQ(m_log.Records().size(), 2u);
}

TEST_F(VaultTest, RenewalByTheElevatedRunIsUsed)
{
    WriteSharedVault();
    m_env.canWriteFolderOf = [](const std::string&) { return false; };
    m_now = std::chrono::system_clock::from_time_t(ToTimeT(X509_get0_notAfter(SharedCa().certificate.get()))) - 24h * 3;
    m_child = [this] { // plays the elevated "-c" run
        TCertificateEnvironment elevated = m_env;
        elevated.isElevated = [] { return true; };
        elevated.canWriteFolderOf = nullptr;
        OpenCertificateVault(elevated);
        return true;
    };
    auto storage = OpenCertificateVault(m_env);
    EXPECT_EQ(m_elevatedRuns, 1);
    EXPECT_FALSE(SameAsShared(storage->At(0).certificate.get()));
    EXPECT_TRUE(m_log.Records().empty());
}

TEST_F(VaultTest, UnreadableDefaultVaultIsRecreated)
{
    ASSERT_NO_THROW(MakeFolders(FolderOf(m_env.vault.path), 0755));
    WriteFileAtomically(m_env.vault.path, "not a vault", 0600);
    auto storage = OpenCertificateVault(m_env);
    EXPECT_TRUE(IsCertificateAuthority(storage->At(0).certificate.get()));
    auto reread = LoadVaultFile(m_env.vault.path, m_env.vault.password);
    EXPECT_EQ(X509_cmp(reread->At(0).certificate.get(), storage->At(0).certificate.get()), 0);
}

TEST_F(VaultTest, UnreadableDefaultVaultThatCannotBeRecreated)
{
    WriteSharedVault();
    m_env.vault.password = "another password"; // as if damaged: it no longer opens
    const std::string before = ReadText(m_env.vault.path);
    m_env.canWriteFolderOf = [](const std::string&) { return false; };
    try {
        OpenCertificateVault(m_env);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Could not create the Certificate Authority file `" + m_env.vault.path + "`");
    }
    EXPECT_EQ(m_elevatedRuns, 1);
    EXPECT_EQ(ReadText(m_env.vault.path), before);
}

TEST_F(VaultTest, MissingDefaultVaultWithRefusedElevation)
{
    m_env.canWriteFolderOf = [](const std::string&) { return false; };
    EXPECT_THROW(
        {
            try {
                OpenCertificateVault(m_env);
            } catch (const std::runtime_error& e) {
                EXPECT_THAT(e.what(), HasSubstr("Cannot open file"));
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(m_elevatedRuns, 1);
    EXPECT_FALSE(FileExists(m_env.vault.path));
}

struct CustomVaultCase {
    const char* name;
    enum { Missing, WrongPassword, NotACa, Damaged } kind;
    const char* format;
};

class CustomVaultTest : public VaultTest, public ::testing::WithParamInterface<CustomVaultCase> { };

TEST_P(CustomVaultTest, RefusedWithItsTextAndLeftAsItIs)
{
    m_env.vault = { m_dir / "mine/custom.pfx", "right password", false };
    ASSERT_NO_THROW(MakeFolders(m_dir / "mine", 0755));
    switch (GetParam().kind) {
    case CustomVaultCase::Missing:
        break;
    case CustomVaultCase::WrongPassword:
        test::WriteVault(SharedCa(), m_env.vault.path, "other password");
        break;
    case CustomVaultCase::NotACa:
        test::WriteVault(test::MakeSelfSigned("not a CA"), m_env.vault.path, "right password");
        break;
    case CustomVaultCase::Damaged:
        WriteFileAtomically(m_env.vault.path, std::string(300, 'x'), 0600);
        break;
    }
    const std::string before = ReadText(m_env.vault.path);
    try {
        OpenCertificateVault(m_env);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), FormatText(GetParam().format, m_env.vault.path));
    }
    EXPECT_EQ(ReadText(m_env.vault.path), before);
    EXPECT_EQ(FileExists(m_env.vault.path), GetParam().kind != CustomVaultCase::Missing);
    EXPECT_FALSE(FileExists(m_env.paths.caCopyFile));
    EXPECT_EQ(m_elevatedRuns, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, CustomVaultTest,
    ::testing::Values(CustomVaultCase { "Missing", CustomVaultCase::Missing, kVaultMissingFormat },
        CustomVaultCase { "WrongPassword", CustomVaultCase::WrongPassword, kVaultInvalidFormat },
        CustomVaultCase { "NotACa", CustomVaultCase::NotACa, kVaultInvalidFormat },
        CustomVaultCase { "Damaged", CustomVaultCase::Damaged, kVaultInvalidFormat }),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(VaultTest, CustomVaultOpensAndIsNeverRenewed)
{
    m_env.vault = { m_dir / "custom.pfx", "right password", false };
    test::WriteVault(SharedCa(), m_env.vault.path, m_env.vault.password);
    const std::string before = ReadText(m_env.vault.path);
    m_now = std::chrono::system_clock::from_time_t(ToTimeT(X509_get0_notAfter(SharedCa().certificate.get()))) - 24h;
    auto storage = OpenCertificateVault(m_env);
    EXPECT_TRUE(SameAsShared(storage->At(0).certificate.get()));
    EXPECT_EQ(ReadText(m_env.vault.path), before);
    EXPECT_TRUE(FileExists(m_env.paths.caCopyFile));
}

TEST_F(VaultTest, LegacyPkcs12FilesStillOpen)
{
    TCertificateWithKey ca = SharedCa();
    WriteCertificateFile(ca.certificate.get(), m_dir / "ca.pem");
    WriteFileAtomically(m_dir / "key.pem", test::KeyPem(ca.key.get()), 0600);
    const std::vector<std::string> pass { "PBPASS=old secret" };
    TProcessResult r = Openssl({ "pkcs12", "-export", "-legacy", "-in", m_dir / "ca.pem", "-inkey", m_dir / "key.pem",
                                   "-out", m_dir / "old.pfx", "-passout", "env:PBPASS" },
        pass);
    ASSERT_TRUE(r.Succeeded()) << r.output;
    r = Openssl({ "pkcs12", "-legacy", "-in", m_dir / "old.pfx", "-passin", "env:PBPASS", "-info", "-noout" }, pass);
    ASSERT_THAT(r.output, HasSubstr("pbeWithSHA1And40BitRC2-CBC"));

    m_env.vault = { m_dir / "old.pfx", "old secret", false };
    auto storage = OpenCertificateVault(m_env);
    EXPECT_TRUE(SameAsShared(storage->At(0).certificate.get()));
    EXPECT_EQ(X509_check_private_key(storage->At(0).certificate.get(), storage->At(0).key.get()), 1);
}

TEST_F(VaultTest, CreationFailures)
{
    // Vault folder is a file: refused before any key is made.
    WriteFileAtomically(m_dir / "blocker", "", 0600);
    m_env.vault.path = m_dir / "blocker/vault.db";
    m_env.runElevated = nullptr;
    try {
        CreateCertificateVault(m_env);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), kVaultWriteFailedText);
    }

    m_env.vault.path = m_dir / "install/vault.db";
    m_env.paths.caCopyFile = m_dir / "blocker/ca.cer";
    try {
        CreateCertificateVault(m_env);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), kCaCopyFailedText);
    }
    EXPECT_FALSE(FileExists(m_env.vault.path));
}

} // namespace
} // namespace pb
