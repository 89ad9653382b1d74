#include "core/CertificateInstaller.h"

#include "CertificateFixture.h"
#include "core/ScriptedPrompter.h"
#include "platform/fake/FakeTrustStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pb {
namespace {

using test::SharedCa;
using test::TempFolder;
using ::testing::HasSubstr;

class CertificateInstallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::UseTestBranding();
        m_env.vault = {m_dir / "install/vault.db", "vault-password", true};
        m_env.paths = {m_dir / "data/ca/testbridge_ca.cer", m_dir / "data/tmp/testbridge_server.cer"};
        m_env.isElevated = [this] { return m_elevated; };
        m_env.runElevated = [this] {
            ++m_elevatedRuns;
            return m_child ? m_child() : false;
        };
        ASSERT_NO_THROW(MakeFolders(m_dir / "install", 0755));
        test::WriteVault(SharedCa(), m_env.vault.path, m_env.vault.password);
    }

    bool Install() { return InstallCertificatesWithMessage(m_env, {&m_user, &m_system, &m_firefox}, m_prompter); }

    std::string LastMessage() const
    {
        const auto asked = m_prompter.AskedSoFar();
        return asked.empty() ? "" : asked.back().text;
    }

    /// Plays an elevated "-c" run that did its work.
    bool GoodChild()
    {
        TCertificateEnvironment elevated = m_env;
        elevated.isElevated = [] { return true; };
        FakeTrustStore user;  // the elevated run has its own idea of the user's stores
        InstallCertificates(elevated, {&user, &m_system, &m_firefox});
        return true;
    }

    TempFolder m_dir;
    TCertificateEnvironment m_env;
    bool m_elevated = false;
    int m_elevatedRuns = 0;
    std::function<bool()> m_child;
    FakeTrustStore m_user{"user store", false};
    FakeTrustStore m_system{"system store", true};
    FakeTrustStore m_firefox{"firefox", true};
    ScriptedPrompter m_prompter;
};

TEST_F(CertificateInstallerTest, ElevatedInstallsEveryStoreAndSaysSo)
{
    m_elevated = true;
    EXPECT_TRUE(Install());
    EXPECT_EQ(m_elevatedRuns, 0);
    for (FakeTrustStore* s : {&m_user, &m_system, &m_firefox})
        EXPECT_EQ(s->Installs(), std::vector<std::string>{m_env.paths.caCopyFile}) << s->Name();
    X509Ptr copy = ReadCertificateFile(m_env.paths.caCopyFile);
    ASSERT_TRUE(copy);
    EXPECT_EQ(X509_cmp(copy.get(), SharedCa().certificate.get()), 0);
    const auto asked = m_prompter.AskedSoFar();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].caption, "Testprint Bridge");
    EXPECT_EQ(asked[0].text, "The Testprint Bridge certificates have been installed. Please restart any open browser "
                             "window to apply the changes.");
}

TEST_F(CertificateInstallerTest, NotElevatedRunsOneElevatedChildThenTheUserStores)
{
    m_child = [this] { return GoodChild(); };
    EXPECT_TRUE(Install());
    EXPECT_EQ(m_elevatedRuns, 1);
    EXPECT_EQ(m_system.Installs().size(), 1u);
    EXPECT_EQ(m_user.Installs(), std::vector<std::string>{m_env.paths.caCopyFile});
    EXPECT_THAT(LastMessage(), HasSubstr("have been installed"));
}

struct ChildCase {
    const char* name;
    bool exitsWithZero;
    bool doesItsWork;
};

class FailedChildTest : public CertificateInstallerTest, public ::testing::WithParamInterface<ChildCase> {};

TEST_P(FailedChildTest, NeverSaysInstalled)
{
    m_child = [this] {
        if (GetParam().doesItsWork)
            GoodChild();
        return GetParam().exitsWithZero;
    };
    EXPECT_FALSE(Install());
    EXPECT_EQ(m_elevatedRuns, 1);
    EXPECT_TRUE(m_user.Installs().empty());
    EXPECT_EQ(LastMessage(), "The Testprint Bridge certificates could not be installed: the run with administrator rights "
                             "was refused or did not complete.");
    EXPECT_EQ(m_prompter.AskedSoFar().back().kind, DialogKind::Error);
}

INSTANTIATE_TEST_SUITE_P(Children, FailedChildTest,
                         ::testing::Values(ChildCase{"Refused", false, false}, ChildCase{"ExitZeroButNothingDone", true, false},
                                           ChildCase{"WorkDoneButFailed", false, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(CertificateInstallerTest, ElevatedChildThatLeftNoVault)
{
    m_child = [this] {
        GoodChild();
        ::unlink(m_env.vault.path.c_str());
        return true;
    };
    EXPECT_FALSE(Install());
    EXPECT_EQ(m_elevatedRuns, 1);  // no second prompt to create the vault
    EXPECT_THAT(LastMessage(), HasSubstr("could not be installed"));
}

TEST_F(CertificateInstallerTest, StoreFailureStopsTheLaterStores)
{
    m_elevated = true;
    m_system.FailWith("update-ca-certificates failed: boom");
    EXPECT_FALSE(Install());
    EXPECT_EQ(m_user.Installs().size(), 1u);
    EXPECT_TRUE(m_firefox.Installs().empty());
    EXPECT_EQ(LastMessage(), "update-ca-certificates failed: boom");
}

TEST_F(CertificateInstallerTest, VaultErrorsPassThrough)
{
    m_elevated = true;
    m_env.vault = {m_dir / "nowhere.pfx", "x", false};
    EXPECT_FALSE(Install());
    EXPECT_EQ(LastMessage(), FormatText(kVaultMissingFormat, m_env.vault.path));
    EXPECT_TRUE(m_user.Installs().empty());
}

} // namespace
} // namespace pb
