/*
 * Drives the settings store through a file in a temporary folder and checks what reaches the disk,
 * with which mode, and what is read back. The store is used through static calls, so its state
 * outlives a test; the fixture points it at a new folder each time. A further InitAt on the same
 * folder plays a restart, after which values can only come from the disk. Hand-written files,
 * forked processes and a file size limit bring about the sharing and failure cases.
 */
#include "settings/ConfigManager.h"

#include "TempFolder.h"
#include "core/AppUtils.h"
#include "core/Branding.h"
#include "platform/fake/FakeEventLog.h"

#include "FileSizeLimit.h"
#include <fstream>

#include "TestFiles.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pb;
using pb::test::ReadText;
using pb::test::WriteText;

namespace {

// Keeps the set-id and sticky bits beside the permissions, so an unexpected one fails the
// comparison too. A failed stat is reported with the path and yields 0.
mode_t ModeOf(const std::string& path)
{
    struct stat st { };
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Tells whether a file was written between two moments: replacing it by another file changes the
// inode, writing in place changes the modification time.
struct FileIdentity {
    ino_t inode = 0;
    timespec mtime {};
    bool operator==(const FileIdentity& o) const
    {
        return inode == o.inode && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

FileIdentity IdentityOf(const std::string& path)
{
    struct stat st { };
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return { st.st_ino, st.st_mtim };
}

// Gives each test an opened store without a settings file.
class ConfigManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // None of the three levels exists yet, so InitAt has to make them. The final slash is
        // needed, as file names are appended directly.
        m_data = m_tmp.Path() + "/share/.co/app/";
        TConfigManager::InitAt(m_data);
    }

    std::string File() const { return m_data + TConfigManager::GetConfigFileName(); }

    /// Replaces the settings file by hand and opens it again.
    void HandWrite(const std::string& xml)
    {
        WriteText(File(), xml);
        TConfigManager::InitAt(m_data);
    }

    test::TempFolder m_tmp;
    std::string m_data;
};

} // namespace

TEST_F(ConfigManagerTest, FirstStartMakesPrivateFoldersAndTheFirstChangeMakesTheFile)
{
    // Every level that was made must be private, not just the last one.
    for (const std::string level : { "/share", "/share/.co", "/share/.co/app" })
        EXPECT_EQ(ModeOf(m_tmp.Path() + level), 0700u) << level;
    // Opening alone writes nothing; defaults stay out of the file until something is set.
    EXPECT_NE(::access(File().c_str(), F_OK), 0);

    TConfigManager::SetBool("AutoRestart", false);

    EXPECT_EQ(ModeOf(File()), 0600u);
    const std::string text = ReadText(File());
    // rfind with position 0 is a prefix test: the declaration must be the very first text.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << text;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(text.c_str()));
    const pugi::xml_node root = doc.document_element();
    EXPECT_STREQ(root.name(), "CONFIG");
    ASSERT_TRUE(root.first_attribute());
    EXPECT_STREQ(root.first_attribute().name(), "AutoRestart");
    EXPECT_STREQ(root.first_attribute().value(), "False");
    // The changed key is the only attribute, so the first write adds no defaults for other keys.
    EXPECT_FALSE(root.first_attribute().next_attribute());
}

TEST_F(ConfigManagerTest, ChangesAreOnDiskAtOnceAndSurviveReopening)
{
    TConfigManager::SetString("Port", "8443");
    // The ampersand, angle brackets and quotes must be escaped inside an XML attribute; the read
    // after reopening shows that they come back unchanged.
    TConfigManager::SetString("ProxyHost", "proxy.example.com & <co> \"x\"");
    TConfigManager::SetBool("AutoRestart", true);
    TConfigManager::SetString("VaultFilePath", "/home/ü/vault.db");
    TConfigManager::DeleteKey("AutoRestart");

    TConfigManager::InitAt(m_data);
    EXPECT_EQ(TConfigManager::GetInt("Port", 0), 8443);
    EXPECT_EQ(TConfigManager::GetString("ProxyHost", ""), "proxy.example.com & <co> \"x\"");
    EXPECT_EQ(TConfigManager::GetString("VaultFilePath", ""), "/home/ü/vault.db");
    // Asking with both defaults proves that the key is gone: a stored value would give the same
    // answer twice.
    EXPECT_TRUE(TConfigManager::GetBool("AutoRestart", true));
    EXPECT_FALSE(TConfigManager::GetBool("AutoRestart", false));
    EXPECT_EQ(TConfigManager::GetString("ProxyUser", "none"), "none");
}

TEST_F(ConfigManagerTest, ReadingRulesForBooleansAndIntegers)
{
    // A boolean is "true" or "false" in any case and without blanks; other text gives the default,
    // which is why "yes" appears with both. An integer must fill the whole text with decimal
    // digits after an optional minus, so "80x", "+5" and " 80" give the default. So does
    // 99999999999, which does not fit a 32-bit int.
    struct Case {
        const char* text;
        bool boolDefault;
        bool boolExpected;
        int intExpected; // with default -7
    } cases[] = {
        { "false", true, false, -7 },
        { "FALSE", true, false, -7 },
        { "False", true, false, -7 },
        { "tRuE", false, true, -7 },
        { "yes", true, true, -7 },
        { "yes", false, false, -7 },
        { " true", false, false, -7 },
        { "", true, true, -7 },
        { "80", false, false, 80 },
        { "80x", true, true, -7 },
        { "-5", true, true, -5 },
        { "+5", true, true, -7 },
        { " 80", true, true, -7 },
        { "0x50", true, true, -7 },
        { "$50", true, true, -7 },
        { "99999999999", true, true, -7 },
    };
    for (const Case& c : cases) {
        HandWrite(std::string("<?xml version=\"1.0\"?><CONFIG Value=\"") + c.text + "\"/>");
        EXPECT_EQ(TConfigManager::GetBool("Value", c.boolDefault), c.boolExpected) << '"' << c.text << '"';
        EXPECT_EQ(TConfigManager::GetInt("Value", -7), c.intExpected) << '"' << c.text << '"';
    }
    EXPECT_EQ(TConfigManager::GetInt("Missing", 3), 3);
    EXPECT_FALSE(TConfigManager::GetBool("Missing", false));
}

TEST_F(ConfigManagerTest, ChangesThatChangeNothingDoNotRewriteTheFile)
{
    TConfigManager::SetString("Port", "8443");
    TConfigManager::SetBool("AutoRestart", false);
    TConfigManager::SetString("ProxyPass", "pw");
    // Taken after the first writes. The pause that follows lets the file system's clock move on,
    // so a later rewrite would get a different time.
    const FileIdentity before = IdentityOf(File());
    ::usleep(20000);

    TConfigManager::SetString("Port", "8443");
    TConfigManager::SetBool("AutoRestart", false);
    // This value is sealed in the file, so the stored text differs from the text given here; the
    // same password must still count as no change.
    TConfigManager::SetString("ProxyPass", "pw");
    // Deleting a key that is not there is no change either.
    TConfigManager::DeleteKey("ProxyUser");
    EXPECT_TRUE(IdentityOf(File()) == before);

    // The counter-check: a real change does alter the identity, so the comparison above is able to
    // fail.
    TConfigManager::SetString("Port", "8444");
    EXPECT_FALSE(IdentityOf(File()) == before);
}

TEST_F(ConfigManagerTest, PasswordsAreSealedInTheFileAndReadBackInClear)
{
    TConfigManager::SetString("VaultPassword", "Vault-Secret-123");
    TConfigManager::SetString("ProxyPass", "Proxy-Secret-456");
    TConfigManager::SetString("ProxyUser", "alice");

    const std::string text = ReadText(File());
    EXPECT_EQ(text.find("Vault-Secret-123"), std::string::npos);
    EXPECT_EQ(text.find("Proxy-Secret-456"), std::string::npos);
    EXPECT_NE(text.find("alice"), std::string::npos); // only the passwords are sealed
    // The key is a 32-byte file of its own beside the settings, private to the user; without it
    // the sealed values cannot be opened.
    const std::string keyFile = m_data + std::string(TConfigManager::KeyFileName);
    EXPECT_EQ(ModeOf(keyFile), 0600u);
    EXPECT_EQ(ReadText(keyFile).size(), 32u);

    TConfigManager::InitAt(m_data);
    EXPECT_EQ(TConfigManager::GetString("VaultPassword", ""), "Vault-Secret-123");
    EXPECT_EQ(TConfigManager::GetString("ProxyPass", ""), "Proxy-Secret-456");
}

TEST_F(ConfigManagerTest, SealedValuesThatDoNotOpenReadAsEmpty)
{
    TConfigManager::SetString("VaultPassword", "Vault-Secret-123");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(File().c_str()));
    // Read through the parser, so that any XML escapes are undone before the text is reused.
    const std::string sealed = doc.document_element().attribute("VaultPassword").value();
    // The prefix marks a sealed value. The test stops if it is missing, as the steps below build
    // on it.
    ASSERT_EQ(sealed.rfind("enc1:", 0), 0u);

    // Moved to the other password key: bound to its key, so it does not open.
    HandWrite("<CONFIG ProxyPass=\"" + sealed + "\"/>");
    // The key is present but does not open, so the result is empty and not the caller's default
    // "x", which is kept for missing keys.
    EXPECT_EQ(TConfigManager::GetString("ProxyPass", "x"), "");

    // One changed character.
    std::string tampered = sealed;
    // Index 10 lies behind the five characters of "enc1:", so the value still counts as sealed.
    // Choosing between 'A' and 'B' makes sure that the character really changes.
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
    HandWrite("<CONFIG VaultPassword=\"" + tampered + "\"/>");
    EXPECT_EQ(TConfigManager::GetString("VaultPassword", "x"), "");

    // The key is gone.
    HandWrite("<CONFIG VaultPassword=\"" + sealed + "\"/>");
    // The untouched value still opens here, so the two failures above came from the values and not
    // from the key file.
    EXPECT_EQ(TConfigManager::GetString("VaultPassword", ""), "Vault-Secret-123");
    ASSERT_EQ(::unlink((m_data + std::string(TConfigManager::KeyFileName)).c_str()), 0);
    TConfigManager::InitAt(m_data);
    EXPECT_EQ(TConfigManager::GetString("VaultPassword", "x"), "");
}

TEST_F(ConfigManagerTest, ClearPasswordsWrittenByHandAreReadAndSealedWhenSetAgain)
{
    // A value without the prefix is taken as it stands. The empty ProxyPass is present, so it
    // reads as empty and not as the default.
    HandWrite("<?xml version=\"1.0\"?>\n<CONFIG VaultPassword=\"Clear-Pass\" ProxyPass=\"\"/>");
    EXPECT_EQ(TConfigManager::GetString("VaultPassword", ""), "Clear-Pass");
    EXPECT_EQ(TConfigManager::GetString("ProxyPass", "x"), "");

    // The password equals the one just read, yet this must not be skipped as no change: the file
    // still holds it in clear, and setting it is what seals it.
    TConfigManager::SetString("VaultPassword", "Clear-Pass");
    EXPECT_EQ(ReadText(File()).find("Clear-Pass"), std::string::npos);
    TConfigManager::InitAt(m_data);
    EXPECT_EQ(TConfigManager::GetString("VaultPassword", ""), "Clear-Pass");
}

TEST_F(ConfigManagerTest, AChangeThatCannotBeWrittenIsNotReadBack)
{
    TConfigManager::SetString("ProxyHost", "old.example");
    {
        // The write of the new file fails, as on a full disk.
        test::FileSizeLimit limit(16);
        // The failure has to reach the caller as an exception.
        EXPECT_ANY_THROW(TConfigManager::SetString("ProxyHost", "new.example"));
    }
    // A setter that kept the new value in memory after the failed write would show "new.example"
    // here, and it would vanish at the next start.
    EXPECT_EQ(TConfigManager::GetString("ProxyHost", ""), "old.example");
}

TEST_F(ConfigManagerTest, AFileThatIsNotWellFormedFailsInitWithTheParserMessage)
{
    // The x element is still open when CONFIG is closed, which pugixml reports as a mismatch of
    // start and end tags.
    WriteText(File(), "<?xml version=\"1.0\"?><CONFIG Port=\"1\"><x></CONFIG>");
    try {
        TConfigManager::InitAt(m_data);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("mismatch"), std::string::npos) << e.what();
    }
    // SetUp had opened the store successfully. After the failed InitAt, reading throws instead of
    // answering with the earlier settings or with defaults that would look like real ones.
    EXPECT_THROW(TConfigManager::GetString("Port", ""), std::logic_error);
}

TEST_F(ConfigManagerTest, KeysLiveOnWhateverRootAnExistingFileHas)
{
    HandWrite("<?xml version=\"1.0\" encoding=\"UTF-8\"?><SETTINGS Port=\"9000\"><!-- kept --></SETTINGS>");
    EXPECT_EQ(TConfigManager::GetInt("Port", 0), 9000);
    TConfigManager::SetString("ProxyHost", "p");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(File().c_str()));
    // The setter adds its attribute to the root it finds; it neither renames the root nor starts a
    // CONFIG of its own.
    EXPECT_STREQ(doc.document_element().name(), "SETTINGS");
    EXPECT_STREQ(doc.document_element().attribute("Port").value(), "9000");
    EXPECT_STREQ(doc.document_element().attribute("ProxyHost").value(), "p");
}

TEST_F(ConfigManagerTest, ChangesOfAnotherProcessAreKept)
{
    // Two processes write different keys of one file, 300 times each. A writer that saved only its
    // own view of the file would put back an old value of the other's key, and one of the final
    // values would fall short of 300.
    constexpr int kRounds = 300;
    pid_t children[2];
    for (int child = 0; child < 2; ++child) {
        children[child] = ::fork();
        ASSERT_GE(children[child], 0);
        if (children[child] == 0) {
            int status = 0;
            // Nothing may escape into the test runner's copy inside the child, so an exception
            // becomes an exit status. The _exit ends the child without running the fixture's
            // destructors or the remaining tests.
            try {
                TConfigManager::InitAt(m_data);
                const std::string key = child == 0 ? "ProxyHost" : "ProxyUser";
                for (int i = 1; i <= kRounds; ++i)
                    TConfigManager::SetString(key, std::to_string(i));
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
    }
    for (const pid_t pid : children) {
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child killed by a signal has no exit status, so WIFEXITED is asked first.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The parent last opened the store in SetUp, before the children wrote, so it opens it again.
    TConfigManager::InitAt(m_data);
    EXPECT_EQ(TConfigManager::GetString("ProxyHost", ""), std::to_string(kRounds));
    EXPECT_EQ(TConfigManager::GetString("ProxyUser", ""), std::to_string(kRounds));
}

TEST_F(ConfigManagerTest, ThisProcessKeepsChangesMadeByAnotherSinceItOpened)
{
    TConfigManager::SetString("Port", "8443");
    // Another process adds a key after this one opened the file.
    WriteText(File(), "<?xml version=\"1.0\"?><CONFIG Port=\"8443\" ProxyHost=\"other\"/>");
    // This process has not seen ProxyHost. Writing out only what it knows would delete that key,
    // so the change must be applied to the file's present content.
    TConfigManager::SetString("ProxyUser", "me");
    TConfigManager::InitAt(m_data);
    EXPECT_EQ(TConfigManager::GetString("ProxyHost", ""), "other");
    EXPECT_EQ(TConfigManager::GetString("ProxyUser", ""), "me");
}

TEST_F(ConfigManagerTest, PortAndThreadCountFallBackWithAWarningWhenInvalid)
{
    // Both fallbacks depend on the build or the machine, so they are asked for and not written as
    // numbers.
    const int brandPort = Branding().port;
    const int processors = AvailableProcessorCount();
    ASSERT_GE(processors, 1);
    // The same text goes into both keys, so each row tests both getters. A missing or empty value
    // falls back silently; one that is not a number of at least 1 falls back with a warning.
    struct Case {
        const char* text; // nullptr: key missing
        int port;
        int threads;
        bool warns;
    } cases[] = {
        { nullptr, brandPort, processors, false },
        { "", brandPort, processors, false },
        { "8443", 8443, 8443, false },
        { "1", 1, 1, false },
        { "65535", 65535, 65535, false },
        { "0", brandPort, processors, true },
        { "-1", brandPort, processors, true },
        { "abc", brandPort, processors, true },
    };
    for (const Case& c : cases) {
        if (c.text)
            HandWrite(std::string("<CONFIG Port=\"") + c.text + "\" PrintJobsWatcherMaxThreads=\"" + c.text + "\"/>");
        else
            HandWrite("<CONFIG/>");
        FakeEventLog log;
        EXPECT_EQ(TConfigManager::GetPort(log), c.port) << (c.text ? c.text : "missing");
        EXPECT_EQ(TConfigManager::GetPrintJobsWatcherMaxThreads(log), c.threads) << (c.text ? c.text : "missing");
        const auto records = log.Records();
        // Stops the test on a wrong count, because the first two records are indexed below. Their
        // order is that of the two calls above.
        ASSERT_EQ(records.size(), c.warns ? 2u : 0u);
        for (const EventRecord& r : records)
            EXPECT_EQ(r.type, EventType::Warning);
        if (c.warns) {
            EXPECT_NE(records[0].message.find("\"Port\""), std::string::npos);
            EXPECT_NE(records[1].message.find("\"PrintJobsWatcherMaxThreads\""), std::string::npos);
        }
    }
    // One above the highest port. The thread count is not asked for here, so a single warning is
    // expected.
    HandWrite("<CONFIG Port=\"65536\"/>");
    FakeEventLog log;
    EXPECT_EQ(TConfigManager::GetPort(log), brandPort);
    EXPECT_EQ(log.Records().size(), 1u);
}

TEST_F(ConfigManagerTest, InitUsesTheUsersDataFolder)
{
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied because setenv may invalidate the pointer from getenv; the pointer itself then only
    // tells whether the variable was set.
    const std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", (m_tmp.Path() + "/xdg").c_str(), 1);
    TConfigManager::Init();
    EXPECT_EQ(TConfigManager::GetConfigFilePath(), GetDataFolder() + TConfigManager::GetConfigFileName());
    EXPECT_EQ(TConfigManager::GetConfigFilePath().rfind(m_tmp.Path() + "/xdg/", 0), 0u);
    EXPECT_EQ(ModeOf(GetDataFolder()), 0700u);
    // The environment belongs to the whole test process. A variable that was unset must be unset
    // again, as an empty one is a different state.
    if (old)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}
