#include "platform/linux/JsonLinesEventLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace pb;

namespace {

class JsonLinesEventLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/pb-log-XXXXXX";
        dir = mkdtemp(tmpl);
        path = dir + "/events.jsonl";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
    std::string path;
};

TEST_F(JsonLinesEventLogTest, EachWriteIsOneRecordEvenWithLineBreaks)
{
    JsonLinesEventLog log(path, "source");
    log.Write(EventType::Error, "Job ID 1\r\nAdditional info: x\n{\"type\":\"error\"}");
    log.Write(EventType::Warning, "second");
    const auto records = log.ReadAll();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].type, EventType::Error);
    EXPECT_EQ(records[0].source, "source");
    EXPECT_EQ(records[0].message, "Job ID 1\r\nAdditional info: x\n{\"type\":\"error\"}");
    EXPECT_EQ(records[1].type, EventType::Warning);
    EXPECT_GT(records[1].time, 0);

    std::ifstream in(path);
    std::string line;
    int lines = 0;
    while (std::getline(in, line))
        ++lines;
    EXPECT_EQ(lines, 2);
    struct stat st { };
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(JsonLinesEventLogTest, InvalidUtf8IsStoredReplaced)
{
    JsonLinesEventLog log(path, "s");
    log.Write(EventType::Information, std::string("bad \xff byte"));
    const auto records = log.ReadAll();
    ASSERT_EQ(records.size(), 1u);
    // The byte 0xFF cannot occur in UTF-8; it is replaced by U+FFFD, whose encoding is EF BF BD.
    EXPECT_EQ(records[0].message, "bad \xEF\xBF\xBD byte");
}

TEST_F(JsonLinesEventLogTest, RotatesAtTheCapAndKeepsThePreviousFile)
{
    // The 50 messages alone come to 2440 bytes, so a cap of 1000 must be reached.
    JsonLinesEventLog log(path, "s", 1000);
    for (int i = 0; i < 50; ++i)
        log.Write(EventType::Information, "record " + std::to_string(i) + std::string(40, '.'));
    EXPECT_LE(std::filesystem::file_size(path), 1000u);
    EXPECT_TRUE(std::filesystem::exists(path + ".1"));
    const auto records = log.ReadAll();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().message.rfind("record 49", 0), 0u);
}

TEST_F(JsonLinesEventLogTest, TornLastLineIsSkipped)
{
    {
        JsonLinesEventLog log(path, "s");
        log.Write(EventType::Information, "whole");
    }
    // Appends a record cut off in the middle, as an interrupted write would leave it.
    std::ofstream(path, std::ios::app) << R"({"time":1,"type":"err)";
    JsonLinesEventLog log(path, "s");
    const auto records = log.ReadAll();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "whole");
}

TEST_F(JsonLinesEventLogTest, UnwritableLogDropsRecordsWithoutThrowing)
{
    JsonLinesEventLog log(dir + "/missing/events.jsonl", "s");
    EXPECT_NO_THROW(log.Write(EventType::Error, "dropped"));
    EXPECT_TRUE(log.ReadAll().empty());
}

} // namespace
