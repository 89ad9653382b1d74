#include "platform/linux/NssTrustStore.h"
#include "platform/linux/SystemTrustStore.h"

#include "CertificateFixture.h"
#include "TestCertificates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

namespace pb {
namespace {

using test::SharedCa;
using test::TempFolder;
using ::testing::HasSubstr;

size_t CountOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

/// The trust flags that "certutil -L" shows for nickname.
std::string TrustFlagsOf(const std::string& listing, const std::string& nickname)
{
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(nickname + " ", 0) != 0)
            continue;
        std::istringstream rest(line.substr(nickname.size()));
        std::string flags;
        rest >> flags;
        return flags;
    }
    return {};
}

class NssTrustStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_config.databaseFolder = m_home / ".pki/nssdb";
        m_config.nickname = "Testprint Bridge CA";
        m_config.environment = { "HOME=" + m_home.Path() };
        WriteCertificateFile(SharedCa().certificate.get(), m_home / "ca.pem");
    }
    TProcessResult Certutil(std::vector<std::string> args)
    {
        args.insert(args.begin(), "certutil");
        TProcessOptions options;
        options.environment = m_config.environment;
        return RunProcess(args, options);
    }

    TempFolder m_home;
    TNssTrustStoreConfig m_config;
};

TEST_F(NssTrustStoreTest, CreatesTheDatabaseAndTrustsTheCaForServersOnce)
{
    NssTrustStore store(m_config);
    EXPECT_FALSE(store.IsInstalled(m_home / "ca.pem"));
    store.Install(m_home / "ca.pem");
    store.Install(m_home / "ca.pem");
    EXPECT_TRUE(FileExists(m_home / ".pki/nssdb/cert9.db"));

    const TProcessResult list = Certutil({ "-L", "-d", "sql:" + m_config.databaseFolder });
    ASSERT_TRUE(list.Succeeded()) << list.output;
    EXPECT_EQ(TrustFlagsOf(list.output, m_config.nickname), "C,,");
    const TProcessResult pem
        = Certutil({ "-L", "-d", "sql:" + m_config.databaseFolder, "-n", m_config.nickname, "-a" });
    EXPECT_EQ(CountOf(pem.output, "BEGIN CERTIFICATE"), 1u);
    EXPECT_TRUE(store.IsInstalled(m_home / "ca.pem"));
}

TEST_F(NssTrustStoreTest, ANewCaReplacesOursButNotOthers)
{
    NssTrustStore store(m_config);
    store.Install(m_home / "ca.pem");
    WriteCertificateFile(test::MakeSelfSigned("Someone else").certificate.get(), m_home / "other.pem");
    NssTrustStore(TNssTrustStoreConfig { m_config.databaseFolder, "Someone else", "certutil", m_config.environment })
        .Install(m_home / "other.pem");

    WriteCertificateFile(test::MakeSelfSigned("Our next CA").certificate.get(), m_home / "next.pem");
    store.Install(m_home / "next.pem");
    EXPECT_TRUE(store.IsInstalled(m_home / "next.pem"));
    EXPECT_FALSE(store.IsInstalled(m_home / "ca.pem"));
    const TProcessResult list = Certutil({ "-L", "-d", "sql:" + m_config.databaseFolder });
    EXPECT_THAT(list.output, HasSubstr("Someone else"));
    const TProcessResult pem
        = Certutil({ "-L", "-d", "sql:" + m_config.databaseFolder, "-n", m_config.nickname, "-a" });
    EXPECT_EQ(CountOf(pem.output, "BEGIN CERTIFICATE"), 1u);
}

TEST_F(NssTrustStoreTest, MissingCertificateFileFails)
{
    NssTrustStore store(m_config);
    EXPECT_THROW(store.Install(m_home / "absent.pem"), std::runtime_error);
    EXPECT_FALSE(FileExists(m_home / ".pki/nssdb/cert9.db"));
}

class SystemTrustStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* f : { "share", "local", "etc", "hooks", "tmp" })
            ASSERT_NO_THROW(MakeFolders(m_dir / f, 0755));
        WriteFileAtomically(m_dir / "ca-certificates.conf", "", 0644);
        m_config.localCertsFolder = m_dir / "local";
        m_config.fileName = "testbridge-ca.crt";
        m_config.extraArguments = { "--certsconf", m_dir / "ca-certificates.conf", "--certsdir", m_dir / "share",
            "--etccertsdir", m_dir / "etc", "--hooksdir", m_dir / "hooks" };
        m_config.environment = { "TMPDIR=" + m_dir / "tmp" };
        m_ca = SharedCa();
        WriteCertificateFile(m_ca.certificate.get(), m_dir / "ca.pem");
    }
    TempFolder m_dir;
    TSystemTrustStoreConfig m_config;
    TCertificateWithKey m_ca;
};

TEST_F(SystemTrustStoreTest, TheBundleVerifiesOurServerCertificate)
{
    TServerCertificateInput input;
    input.serverCertFile = m_dir / "server.pem";
    CreateServerCertificate(m_ca, input, std::chrono::system_clock::now());

    SystemTrustStore store(m_config);
    EXPECT_FALSE(store.IsInstalled(m_dir / "ca.pem"));
    store.Install(m_dir / "ca.pem");
    store.Install(m_dir / "ca.pem");
    EXPECT_TRUE(store.IsInstalled(m_dir / "ca.pem"));

    const std::string bundle = m_dir / "etc/ca-certificates.crt";
    EXPECT_EQ(CountOf(test::ReadText(bundle), "BEGIN CERTIFICATE"), 1u);
    const TProcessResult r
        = test::Openssl({ "verify", "-CAfile", bundle, "-verify_hostname", "localhost", m_dir / "server.pem" });
    EXPECT_TRUE(r.Succeeded()) << r.output;
}

TEST_F(SystemTrustStoreTest, FailingUpdateIsReported)
{
    m_config.extraArguments = { "--etccertsdir", m_dir / "missing-folder", "--certsconf",
        m_dir / "ca-certificates.conf", "--certsdir", m_dir / "share", "--hooksdir", m_dir / "hooks" };
    SystemTrustStore store(m_config);
    EXPECT_THROW(store.Install(m_dir / "ca.pem"), std::runtime_error);
}

} // namespace
} // namespace pb
