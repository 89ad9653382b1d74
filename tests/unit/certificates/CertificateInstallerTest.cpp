/*
 * Runs the certificate installation against fake trust stores and a temporary folder tree, with
 * and without administrator rights. The fixture's environment asks m_elevated for the rights and
 * m_child for the outcome of an elevated run, so a test sets these, calls Install() and looks at
 * the stores' recorded installs, the files and the last message. An elevated run serves all stores
 * itself; otherwise one elevated child has to succeed and leave the right results before the
 * user's store is touched.
 */
#include "certificates/CertificateInstaller.h"

#include "CertificateFixture.h"
#include "TestCertificates.h"
#include "platform/fake/FakeTrustStore.h"
#include "prompts/ScriptedPrompter.h"

#include <filesystem>
#include <sys/stat.h>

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
        m_env.vault = { m_dir / "install/vault.db", "vault-password", true };
        m_env.paths = { m_dir / "data/ca/testbridge_ca.cer", m_dir / "data/tmp/testbridge_server.cer",
            m_dir / "system/var/lib/testbridge/testbridge_ca.cer" };
        // Both callbacks capture this and read the members when called, so a test can set
        // m_elevated and m_child after SetUp. A test that sets no m_child gets false, as from a
        // refused run, and the attempt is still counted.
        m_env.isElevated = [this] { return m_elevated; };
        m_env.runElevated = [this] {
            ++m_elevatedRuns;
            return m_child ? m_child() : false;
        };
        // The folder has to exist before the vault is written into it. The vault holds SharedCa(),
        // the certificate that installed copies are compared with.
        ASSERT_NO_THROW(MakeFolders(m_dir / "install", 0755));
        test::WriteVault(SharedCa(), m_env.vault.path, m_env.vault.password);
    }

    bool Install() { return InstallCertificatesWithMessage(m_env, { &m_user, &m_system, &m_firefox }, m_prompter); }

    /// The system-wide copy as the stores are given it (its folder resolved).
    std::string SystemCopy() const { return std::filesystem::weakly_canonical(m_env.paths.systemCaCopyFile).string(); }

    // Returns an empty text when no message was shown, so a comparison fails instead of back()
    // being called on an empty list.
    std::string LastMessage() const
    {
        const auto asked = m_prompter.AskedSoFar();
        return asked.empty() ? "" : asked.back().text;
    }

    /// Plays an elevated "-c" run that did its work.
    bool GoodChild()
    {
        // The copy keeps the same vault and paths, so the files written are those the outer run
        // checks afterwards. Only isElevated differs, which makes the nested call do the work
        // itself and not start another child.
        TCertificateEnvironment elevated = m_env;
        elevated.isElevated = [] { return true; };
        FakeTrustStore user; // the elevated run has its own idea of the user's stores
        InstallCertificates(elevated, { &user, &m_system, &m_firefox });
        return true;
    }

    TempFolder m_dir;
    TCertificateEnvironment m_env;
    bool m_elevated = false;
    int m_elevatedRuns = 0;
    std::function<bool()> m_child;
    // The flag is false for the store the program fills with the user's own rights and true for
    // those left to the elevated run.
    FakeTrustStore m_user { "user store", false };
    FakeTrustStore m_system { "system store", true };
    FakeTrustStore m_firefox { "firefox", true };
    ScriptedPrompter m_prompter;
};

TEST_F(CertificateInstallerTest, ElevatedInstallsEveryStoreAndSaysSo)
{
    m_elevated = true;
    EXPECT_TRUE(Install());
    EXPECT_EQ(m_elevatedRuns, 0);
    // From the system-wide copy; the user's copy is written for the user's processes.
    for (FakeTrustStore* s : { &m_user, &m_system, &m_firefox })
        EXPECT_EQ(s->Installs(), std::vector<std::string> { SystemCopy() }) << s->Name();
    for (const std::string& file : { m_env.paths.caCopyFile, SystemCopy() }) {
        // X509_cmp returns 0 for equal certificates, so both copies must hold the vault's CA and
        // not merely exist.
        X509Ptr copy = ReadCertificateFile(file);
        ASSERT_TRUE(copy) << file;
        EXPECT_EQ(X509_cmp(copy.get(), SharedCa().certificate.get()), 0) << file;
    }
    const auto asked = m_prompter.AskedSoFar();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].caption, "Testprint Bridge");
    EXPECT_EQ(asked[0].text,
        "The Testprint Bridge certificates have been installed. Please restart any open browser "
        "window to apply the changes.");
}

// A store that reads the file it is given, as the system store does, when the user has put a CA
// of their own in place of the user's copy in the meantime (the user may write that folder at
// any moment).
class ReadingStore : public FakeTrustStore {
public:
    ReadingStore(std::string userCopy, std::string name)
        : FakeTrustStore(std::move(name), true)
        , m_userCopy(std::move(userCopy))
    {
    }
    void Install(const std::string& caPemFile) override
    {
        // Created on the first call and shared by every ReadingStore. X509_dup makes a copy that
        // outlives the local pair it comes from.
        static const X509Ptr planted = [] {
            TCertificateWithKey other = test::MakeSelfSigned("Planted CA");
            return X509Ptr(X509_dup(other.certificate.get()));
        }();
        // The order matters: the user's copy is overwritten before the given file is read. Were
        // the store given the user's copy, Read would hold the planted CA and the comparison in
        // the test would fail.
        WriteCertificateFile(planted.get(), m_userCopy);
        Read = ReadCertificateFile(caPemFile);
        FakeTrustStore::Install(caPemFile);
    }
    // Null until Install has run, so the test's ASSERT_TRUE also shows that the store was reached.
    X509Ptr Read;

private:
    std::string m_userCopy;
};

TEST_F(CertificateInstallerTest, ElevatedStoresInstallTheVaultsCaWhateverTheUsersCopyBecomes)
{
    m_elevated = true;
    ReadingStore system(m_env.paths.caCopyFile, "system store"), firefox(m_env.paths.caCopyFile, "firefox");
    InstallCertificates(m_env, { &system, &firefox });
    for (ReadingStore* store : { &system, &firefox }) {
        ASSERT_TRUE(store->Read) << store->Name();
        EXPECT_EQ(X509_cmp(store->Read.get(), SharedCa().certificate.get()), 0) << store->Name();
        EXPECT_EQ(store->Installs(), std::vector<std::string> { SystemCopy() }) << store->Name();
    }
    // Root's folders: others may read the copy, only its owner may change it.
    struct stat st { };
    // The mask 07777 takes in the setuid, setgid and sticky bits as well, so none of them may be
    // set. The owner is the test process's own effective user, which plays root here.
    ASSERT_EQ(::stat(SystemCopy().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(FolderOf(SystemCopy()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(CertificateInstallerTest, ElevatedRunRefusesASystemCopyFolderOthersCanChange)
{
    m_elevated = true;
    const std::string folder = FolderOf(m_env.paths.systemCaCopyFile);
    ASSERT_NO_THROW(MakeFolders(folder, 0755));
    // Mode 0777 lets every user write. The folders were made with 0755 just before, so this is
    // what the run has to refuse.
    ASSERT_EQ(::chmod(FolderOf(folder).c_str(), 0777), 0);
    EXPECT_FALSE(Install());
    EXPECT_EQ(LastMessage(), "Other users can change the folder of \"" + m_env.paths.systemCaCopyFile + "\"");
    for (FakeTrustStore* s : { &m_user, &m_system, &m_firefox })
        EXPECT_TRUE(s->Installs().empty()) << s->Name();
    // Together with the empty stores, this shows that the folder is checked before the copy is
    // written and before a store is called.
    EXPECT_FALSE(FileExists(m_env.paths.systemCaCopyFile));
}

TEST_F(CertificateInstallerTest, ElevatedChildWhoseSystemCopyHoldsAnotherCa)
{
    // The child does all its work and reports success, but the system-wide copy ends up with a
    // different CA. The outer run therefore has to compare that file with the vault and cannot go
    // by the child's result alone.
    m_child = [this] {
        GoodChild();
        const TCertificateWithKey other = test::MakeSelfSigned("Another CA");
        WriteCertificateFile(other.certificate.get(), SystemCopy());
        return true;
    };
    EXPECT_FALSE(Install());
    EXPECT_THAT(LastMessage(), HasSubstr("could not be installed"));
    EXPECT_TRUE(m_user.Installs().empty());
}

TEST_F(CertificateInstallerTest, NotElevatedRunsOneElevatedChildThenTheUserStores)
{
    m_child = [this] { return GoodChild(); };
    EXPECT_TRUE(Install());
    EXPECT_EQ(m_elevatedRuns, 1);
    // This install comes from GoodChild(), which shares m_system with the outer run. It uses its
    // own user store, so the install in m_user below is the outer run's, made from the user's
    // copy.
    EXPECT_EQ(m_system.Installs().size(), 1u);
    EXPECT_EQ(m_user.Installs(), std::vector<std::string> { m_env.paths.caCopyFile });
    EXPECT_THAT(LastMessage(), HasSubstr("have been installed"));
}

// The two flags vary separately, as a child's result and its actual work can disagree. Both true
// is the successful case, covered by the test above.
struct ChildCase {
    const char* name;
    bool exitsWithZero;
    bool doesItsWork;
};

class FailedChildTest : public CertificateInstallerTest, public ::testing::WithParamInterface<ChildCase> { };

TEST_P(FailedChildTest, NeverSaysInstalled)
{
    // The work comes first and the result after it, so "WorkDoneButFailed" leaves every file and
    // store in order and still counts as a failure.
    m_child = [this] {
        if (GetParam().doesItsWork)
            GoodChild();
        return GetParam().exitsWithZero;
    };
    EXPECT_FALSE(Install());
    EXPECT_EQ(m_elevatedRuns, 1);
    EXPECT_TRUE(m_user.Installs().empty());
    EXPECT_EQ(LastMessage(),
        "The Testprint Bridge certificates could not be installed: the run with administrator rights "
        "was refused or did not complete.");
    EXPECT_EQ(m_prompter.AskedSoFar().back().kind, DialogKind::Error);
}

// The last argument turns each case's name into the end of the test's name, so names must be
// unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Children, FailedChildTest,
    ::testing::Values(ChildCase { "Refused", false, false }, ChildCase { "ExitZeroButNothingDone", true, false },
        ChildCase { "WorkDoneButFailed", false, true }),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(CertificateInstallerTest, ElevatedChildThatLeftNoVault)
{
    // The child does its work and reports success, but the vault is gone when the outer run looks
    // for it.
    m_child = [this] {
        GoodChild();
        ::unlink(m_env.vault.path.c_str());
        return true;
    };
    EXPECT_FALSE(Install());
    EXPECT_EQ(m_elevatedRuns, 1); // no second prompt to create the vault
    EXPECT_THAT(LastMessage(), HasSubstr("could not be installed"));
}

// Stores are served in the order Install() lists them: the user store has its one install, the
// system store fails, and firefox is never reached. The earlier install stays, and the store's own
// error text becomes the message.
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
    // Points at a file that does not exist. The run is elevated, so the error comes from the vault
    // itself and not from a failed child, and it arrives before any store is called.
    m_env.vault = { m_dir / "nowhere.pfx", "x", false };
    EXPECT_FALSE(Install());
    EXPECT_EQ(LastMessage(), FormatText(kVaultMissingFormat, m_env.vault.path));
    EXPECT_TRUE(m_user.Installs().empty());
}

} // namespace
} // namespace pb
