// The job-group body: header and metadata texts, slices checked against the job data, and each
// job's body handed to the print-job parser exactly.

#include "printing/jobs/ClientPrintJobGroupParser.h"
#include "ScopedEnv.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "TestJobBodies.h"
#include "core/FileUtils.h"

#include <gtest/gtest.h>

using namespace pb;
using namespace pb::test;

namespace {

const std::string kPrinter = R"({"type":0})";

std::unique_ptr<TStream> Stream(const std::string& bytes)
{
    return std::make_unique<TMemoryStream>(bytes);
}

// The constructor does the parsing, so building a parser is enough to get the error; an empty
// result means the body was accepted.
std::string ParseError(const std::string& body)
{
    try {
        TClientPrintJobGroupParser parser(Stream(body));
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// The error of job index, empty when it parses (its work folder is removed then).
std::string ErrorOf(TClientPrintJobGroupParser& parser, uint32_t index)
{
    try {
        parser.GetJob(index).Parser->RemoveWorkFolder();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

class ClientPrintJobGroupParserTest : public ::testing::Test {
protected:
    TempFolder m_tmp;
    ScopedEnv m_tmpDir { "TMPDIR", m_tmp.Path().c_str() };
};

TEST_F(ClientPrintJobGroupParserTest, BadGroupsGiveTheirTexts)
{
    const std::string indexes = "Invalid ClientPrintJobGroup: The data indexes are not consistent";
    const std::string json = "Invalid ClientPrintJobGroup: JSON data is not valid: ";
    const std::string count = "Invalid ClientPrintJobGroup: Jobs Count does not match JSON metadata value";
    const std::string incomplete = "Invalid ClientPrintJobGroup: JSON metadata is not complete";
    const std::string job = JobBody("raw", kPrinter);
    const std::string slice = R"({"startIndex":0,"endIndex":)" + std::to_string(job.size() - 1) + "}";
    struct Case {
        const char* what;
        std::string body;
        std::string error;
        bool prefixOnly = false;
    } cases[] = {
        { "empty", "", indexes },
        { "7 bytes", std::string(7, '\0'), indexes },
        { "M beyond the body", LongWord(1) + LongWord(100) + job, indexes },
        { "no metadata", GroupBody(1, job, ""), json, true },
        { "metadata not JSON", GroupBody(1, job, "[{"), json, true },
        { "count 2, three slices", GroupBody(2, job, "[" + slice + "," + slice + "," + slice + "]"), count },
        { "count 1, none", GroupBody(1, job, "[]"), count },
        { "metadata an object", GroupBody(1, job, slice), incomplete },
        { "element not an object", GroupBody(1, job, "[[0,1]]"), incomplete },
        { "no startIndex", GroupBody(1, job, R"([{"endIndex":1}])"), incomplete },
        { "no endIndex", GroupBody(1, job, R"([{"startIndex":0}])"), incomplete },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string error = ParseError(c.body);
        if (c.prefixOnly) {
            EXPECT_EQ(error.substr(0, c.error.size()), c.error);
            EXPECT_GT(error.size(), c.error.size());
            EXPECT_EQ(error.find("[json.exception"), std::string::npos) << "the library's tag stays out: " << error;
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
    TClientPrintJobGroupParser empty(Stream(GroupBody(0, "", "[]")));
    EXPECT_EQ(empty.Count(), 0u);
    EXPECT_EQ(ParseError(GroupBody(0, "", "[]")), "");
}

TEST_F(ClientPrintJobGroupParserTest, JobsComeFromTheirSlices)
{
    const std::vector<std::string> jobs
        = { JobBody("first job", kPrinter), JobBody("PCC=2|second", R"({"type":5})"), JobBody("", kPrinter) };
    TClientPrintJobGroupParser parser(Stream(GroupOf(jobs)));
    ASSERT_EQ(parser.Count(), 3u);
    const std::string data[] = { "first job", "PCC=2|second", "" };
    const int32_t copies[] = { 1, 2, 1 };
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        TClientPrintJobGroupParser::TGroupJob job = parser.GetJob(i);
        ASSERT_TRUE(job.Window && job.Parser);
        EXPECT_EQ(job.Window->Size(), static_cast<int64_t>(jobs[i].size()));
        TJobFileInfo& file = *job.Parser->Files().at(0);
        EXPECT_EQ(file.Copies, copies[i]);
        file.Folder = job.Parser->ExtractFile(file.FileName, file.ContentType);
        EXPECT_EQ(ReadText(file.FilePath()), data[i]);
        job.Parser->RemoveWorkFolder();
    }
    EXPECT_EQ(ErrorOf(parser, 3), "ClientPrintJobGroup parsing error: Index overflow");
}

TEST_F(ClientPrintJobGroupParserTest, SlicesOutsideTheJobDataAreRefused)
{
    const std::string job = JobBody("raw", kPrinter);
    const std::string last = std::to_string(job.size() - 1);
    const std::string beyond = std::to_string(job.size());
    const std::string indexes = "Invalid ClientPrintJobGroup: The data indexes are not consistent";
    struct Case {
        const char* what;
        std::string start, end;
        std::string error; // empty: the job parses
        bool prefixOnly = false;
    } cases[] = {
        { "the whole job", "0", last, "" },
        { "whole numbers as fractions", "0.0", last + ".0", "" },
        { "end on the last byte of the data, one short of the job", "0", std::to_string(job.size() - 2),
            "Invalid ClientPrintJob: JSON data is invalid: ", true },
        { "end one past the data", "0", beyond, indexes },
        { "negative start", "-1", last, indexes },
        { "negative end", "0", "-1", indexes },
        { "end before start", "5", "4", indexes },
        { "fractional start", "0.5", last, indexes },
        { "fractional end", "0", "1.5", indexes },
        { "start a string", "\"0\"", last, indexes },
        { "end null", "0", "null", indexes },
        { "beyond 64 bits", "0", "18446744073709551616", indexes },
        { "start far beyond", "4294967296", "4294967297", indexes },
        { "one byte", "0", "0", "Invalid ClientPrintJob: The data indexes are not consistent" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string metadata = R"([{"startIndex":)" + c.start + R"(,"endIndex":)" + c.end + "}]";
        TClientPrintJobGroupParser parser(Stream(GroupBody(1, job, metadata)));
        const std::string error = ErrorOf(parser, 0);
        if (c.prefixOnly)
            EXPECT_EQ(error.substr(0, c.error.size()), c.error);
        else
            EXPECT_EQ(error, c.error);
    }
}

} // namespace
