#include "platform/linux/FirefoxPolicyStore.h"

#include "CertificateFixture.h"
#include "platform/fake/FakeEventLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace pb {
namespace {

using test::ReadText;
using test::TempFolder;
using ::testing::HasSubstr;

// Used purely as text: these tests never create a file there. CA_PATH below must spell the same
// path.
const std::string kCa = "/home/u/.local/share/.example/testbridge/ca/testbridge_ca.cer";

struct MergeCase {
    const char* name;
    const char* before;
    const char* after;
};

class FirefoxMergeTest : public ::testing::TestWithParam<MergeCase> { };

TEST_P(FirefoxMergeTest, KeepsWhatIsThereAndAddsOurEntriesOnce)
{
    Json document = ParseJson(GetParam().before);
    MergeFirefoxPolicies(document, kCa);
    EXPECT_EQ(document, ParseJson(GetParam().after));
    // A second merge changes nothing.
    EXPECT_FALSE(MergeFirefoxPolicies(document, kCa));
    EXPECT_EQ(document, ParseJson(GetParam().after));
}

#define CA_PATH "\"/home/u/.local/share/.example/testbridge/ca/testbridge_ca.cer\""
INSTANTIATE_TEST_SUITE_P(Documents, FirefoxMergeTest,
    ::testing::Values(MergeCase { "Empty", "{}",
                          R"({"policies":{"Certificates":{"ImportEnterpriseRoots":true,"Install":[)" CA_PATH "]}}}" },
        MergeCase { "OtherPolicyKept", R"({"policies":{"DisableAppUpdate":true},"x":1})",
            R"({"policies":{"DisableAppUpdate":true,"Certificates":{"ImportEnterpriseRoots":true,"Install":[)" CA_PATH
            "]}},\"x\":1}" },
        MergeCase { "FalseStaysFalse", R"({"policies":{"Certificates":{"ImportEnterpriseRoots":false}}})",
            R"({"policies":{"Certificates":{"ImportEnterpriseRoots":false,"Install":[)" CA_PATH "]}}}" },
        MergeCase { "OtherInstallKept", R"({"policies":{"Certificates":{"Install":["/etc/other.pem"]}}})",
            R"({"policies":{"Certificates":{"Install":["/etc/other.pem",)" CA_PATH
            "],\"ImportEnterpriseRoots\":true}}}" },
        MergeCase { "AlreadyThere",
            R"({"policies":{"Certificates":{"ImportEnterpriseRoots":true,"Install":[)" CA_PATH "]}}}",
            R"({"policies":{"Certificates":{"ImportEnterpriseRoots":true,"Install":[)" CA_PATH "]}}}" }),
    [](const auto& p) { return std::string(p.param.name); });

TEST(FirefoxMergeErrorTest, WrongTypesAreRefused)
{
    for (const char* text : { R"({"policies":[]})", R"({"policies":{"Certificates":"x"}})",
             R"({"policies":{"Certificates":{"Install":"/a.pem"}}})" }) {
        Json document = ParseJson(text);
        EXPECT_THROW(MergeFirefoxPolicies(document, kCa), std::runtime_error) << text;
    }
}

class FirefoxPolicyStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_THROW(MakeFolders(m_dir / "usr/lib/firefox-esr", 0755)); // found, without a distribution folder
        m_config.installationFolders = { m_dir / "usr/lib/firefox", m_dir / "usr/lib/firefox-esr" };
        m_config.systemPolicyFolder = m_dir / "etc/firefox/policies";
        m_files = { m_dir / "etc/firefox/policies/policies.json",
            m_dir / "usr/lib/firefox-esr/distribution/policies.json" };
        m_config.eventLog = &m_log;
    }
    std::vector<std::pair<EventType, std::string>> Logged() const
    {
        std::vector<std::pair<EventType, std::string>> logged;
        for (const EventRecord& r : m_log.Records())
            logged.emplace_back(r.type, r.message);
        return logged;
    }
    Json Read(const std::string& file) { return ParseJson(ReadText(file)); }

    TempFolder m_dir;
    FakeEventLog m_log;
    TFirefoxPolicyConfig m_config;
    std::vector<std::string> m_files;
};

TEST_F(FirefoxPolicyStoreTest, WritesEveryPolicyFileOfTheInstallationsFound)
{
    FirefoxPolicyStore store(m_config);
    EXPECT_EQ(store.PolicyFiles(), m_files);
    EXPECT_FALSE(store.IsInstalled(kCa));
    store.Install(kCa);
    store.Install(kCa);
    for (const std::string& f : m_files) {
        const Json doc = Read(f);
        EXPECT_EQ(doc["policies"]["Certificates"]["ImportEnterpriseRoots"], true) << f;
        EXPECT_EQ(doc["policies"]["Certificates"]["Install"], Json::array({ kCa })) << f;
        struct stat st { };
        ASSERT_EQ(::stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
    }
    EXPECT_FALSE(FileExists(m_dir / "usr/lib/firefox/distribution/policies.json"));
    EXPECT_TRUE(Logged().empty()) << "a missing file is no error";
    EXPECT_TRUE(store.IsInstalled(kCa));
    EXPECT_FALSE(store.IsInstalled("/another/ca.pem"));
}

TEST_F(FirefoxPolicyStoreTest, UnreadableFileIsBackedUpAndReplaced)
{
    ASSERT_NO_THROW(MakeFolders(FolderOf(m_files[1]), 0755));
    for (const char* bad : { "{ not json", "[1, 2]" }) {
        SCOPED_TRACE(bad);
        WriteFileAtomically(m_files[1], bad, 0644);
        const size_t loggedBefore = Logged().size();
        const std::string dayBefore = FirefoxPolicyBackupPath(m_files[1]);
        FirefoxPolicyStore(m_config).Install(kCa);
        const std::string backup = FileExists(dayBefore) ? dayBefore : FirefoxPolicyBackupPath(m_files[1]);
        ASSERT_EQ(backup.size(), m_files[1].size() + 1 + 8 + 4) << backup;
        EXPECT_EQ(backup.substr(0, m_files[1].size() + 3), m_files[1] + ".20");
        EXPECT_EQ(backup.find_first_not_of("0123456789", m_files[1].size() + 1), m_files[1].size() + 9);
        EXPECT_EQ(backup.substr(backup.size() - 4), ".bak");
        EXPECT_EQ(ReadText(backup), bad);
        EXPECT_EQ(Read(m_files[1]),
            ParseJson(R"({"policies":{"Certificates":{"ImportEnterpriseRoots":true,"Install":[)" CA_PATH "]}}}"));
        // One warning for the replaced file; the missing system file needs none.
        const auto logged = Logged();
        ASSERT_EQ(logged.size(), loggedBefore + 1);
        EXPECT_EQ(
            logged.back(), std::make_pair(EventType::Warning, std::string("Error reading JSON. Creating new file")));
    }
}

TEST_F(FirefoxPolicyStoreTest, FailureNamesTheFileStepAndChangesNothing)
{
    ASSERT_NO_THROW(MakeFolders(FolderOf(m_files[0]), 0755));
    WriteFileAtomically(m_files[0], R"({"policies":{"Certificates":"odd"}})", 0644);
    try {
        FirefoxPolicyStore(m_config).Install(kCa);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Error trying to set the Firefox policies.json file:\r\n", 0), 0u)
            << e.what();
    }
    EXPECT_EQ(ReadText(m_files[0]), R"({"policies":{"Certificates":"odd"}})");
}

TEST_F(FirefoxPolicyStoreTest, NoInstallationNoFiles)
{
    m_config.installationFolders = { m_dir / "opt/firefox" };
    FirefoxPolicyStore store(m_config);
    store.Install(kCa);
    EXPECT_TRUE(store.PolicyFiles().empty());
    EXPECT_FALSE(FileExists(m_files[0]));
    EXPECT_TRUE(store.IsInstalled(kCa));
}

} // namespace
} // namespace pb
