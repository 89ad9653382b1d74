/*
 * Checks how the log window turns JSON-lines records into text: which records it picks, their
 * order and numbers, the exact format, and what the text box shows. Tests write a log file under
 * the temporary folder, open it through JsonLinesEventLog and pass that to TViewLogsForm, either
 * to its static functions or to a real window. Time zone and locale both shape the date text, so
 * the fixture pins them and puts them back afterwards.
 */
#include "app/ViewLogsForm.h"

#include "TestFiles.h"
#include "WindowTestSupport.h"
#include "platform/linux/JsonLinesEventLog.h"

#include <QLocale>
#include <QPlainTextEdit>
#include <QSysInfo>
#include <gmock/gmock.h>

#include <ctime>

namespace pb {
namespace {

using test::Child;
using test::WriteText;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

/// A US English user three hours east of UTC, for the length of a test.
class ViewLogsFormTest : public test::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // The value is copied into a string because setenv may overwrite what getenv points to.
        // m_savedTz stays empty when TZ was unset, so TearDown knows whether to restore or remove
        // it. POSIX counts offsets westwards, which makes XST-3 three hours ahead of UTC, and
        // tzset makes the C library take it up.
        if (const char* tz = std::getenv("TZ"))
            m_savedTz = tz;
        ::setenv("TZ", "XST-3", 1);
        ::tzset();
        // QLocale() copies the current default, so it has to be taken before setDefault replaces
        // it.
        m_savedLocale = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Read after WindowTest::SetUp, because the name is built from the test brand set there.
        m_source = GetEventLogSourceName();
        m_host = QSysInfo::machineHostName().toStdString();
    }
    void TearDown() override
    {
        QLocale::setDefault(m_savedLocale);
        if (m_savedTz)
            ::setenv("TZ", m_savedTz->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
        WindowTest::TearDown();
    }

    // Builds one record as a line of the log file, time in seconds since 1970. It carries no ID,
    // category, user or domain, which is why the expected texts show 0 or nothing for them.
    static std::string Line(int64_t time, const char* type, const std::string& source, const std::string& message)
    {
        Json j;
        j["time"] = time;
        j["type"] = type;
        j["source"] = source;
        j["message"] = message;
        return DumpJson(j) + "\n";
    }

    std::string LogPath() const { return m_root / "events.jsonl"; }

    std::string m_source;
    std::string m_host;

private:
    std::optional<std::string> m_savedTz;
    QLocale m_savedLocale;
};

// 2024-01-02 10:00:05 UTC, 13:00:05 for this user.
constexpr int64_t kTime = 1704189605;

TEST_F(ViewLogsFormTest, TheSourceNameIsTheInternalNameAndTheFirstVersionCharacter)
{
    // WindowTest::TearDown restores the saved branding, so this change does not reach other tests.
    MutableBranding().internalName = "demo";
    EXPECT_EQ(GetEventLogSourceName(), "demo" + GetVersionString().substr(0, 1));
}

TEST_F(ViewLogsFormTest, OnlyTheProgramsOwnRecordsNewestFirstInTheExactText)
{
    // Differs from the program's source only in the case of its first letter, which shows that
    // sources are compared case-sensitively.
    std::string other = m_source;
    other[0] = static_cast<char>(
        std::islower(static_cast<unsigned char>(other[0])) ? std::toupper(other[0]) : std::tolower(other[0]));
    // Numbers count the readable records of every source, from 1 in file order: "first" is 1,
    // "case differs" 2, "another source" 3, "second" 4, "third" 5 and the one written below 6. The
    // torn line and the array "[1, 2]" are skipped and use up no number.
    WriteText(LogPath(),
        Line(kTime, "error", m_source, "first") + Line(kTime + 1, "warning", other, "case differs")
            + "{\"time\": 17041896, \"type\": \"err\n" + // a torn record
            Line(kTime + 2, "information", "pagebridge", "another source")
            + Line(kTime + 3, "warning", m_source, "second") + "[1, 2]\n"
            + Line(kTime + 4, "information", m_source, "third"));
    JsonLinesEventLog log(LogPath(), m_source);
    log.Write(EventType::Error, "written by the program");

    const std::vector<std::string> entries = TViewLogsForm::ReadEventLogEntries(log, m_source);
    ASSERT_EQ(entries.size(), 4u);
    // This record carries the time of the test run, so only the text before and after its date can
    // be compared.
    EXPECT_THAT(entries[0], StartsWith("Number: 6  Date: "));
    EXPECT_THAT(entries[0],
        ::testing::EndsWith(" ID: 0  Type: Error Category: 0 User:  Domain:  Computer: " + m_host
            + " Data: written by the program;\r\n"));
    EXPECT_EQ(entries[1],
        "Number: 5  Date: 1/2/24 1:00:09 PM ID: 0  Type: Information Category: 0 User:  Domain:  "
        "Computer: "
            + m_host + " Data: third;\r\n");
    EXPECT_EQ(entries[2],
        "Number: 4  Date: 1/2/24 1:00:08 PM ID: 0  Type: Warning Category: 0 User:  Domain:  "
        "Computer: "
            + m_host + " Data: second;\r\n");
    EXPECT_EQ(entries[3],
        "Number: 1  Date: 1/2/24 1:00:05 PM ID: 0  Type: Error Category: 0 User:  Domain:  "
        "Computer: "
            + m_host + " Data: first;\r\n");
}

TEST_F(ViewLogsFormTest, TheRecordTextFormat)
{
    TEventLogEntry entry;
    entry.number = 42;
    entry.time = kTime;
    entry.type = "Audit Failure";
    entry.category = 3;
    entry.user = "alice";
    entry.domain = "HOME";
    entry.computer = "desk";
    // Each data string is followed by a semicolon, giving "A;B;"; with the list cleared below,
    // nothing follows "Data: ".
    entry.data = { "A", "B" };
    EXPECT_EQ(TViewLogsForm::FormatRecord(entry),
        "Number: 42  Date: 1/2/24 1:00:05 PM ID: 0  Type: Audit Failure "
        "Category: 3 User: alice Domain: HOME Computer: desk Data: A;B;\r\n");
    // 0x12345 without its upper bits is 0x2345, which is 9029.
    entry.eventId = 0x12345; // only the low 16 bits are the event's ID
    entry.data.clear();
    EXPECT_EQ(TViewLogsForm::FormatRecord(entry),
        "Number: 42  Date: 1/2/24 1:00:05 PM ID: 9029  Type: Audit Failure "
        "Category: 3 User: alice Domain: HOME Computer: desk Data: \r\n");
}

TEST_F(ViewLogsFormTest, TheWindowShowsEachRecordFollowedByAnEmptyLine)
{
    WriteText(LogPath(), Line(kTime, "error", m_source, "A") + Line(kTime + 60, "information", m_source, "B"));
    JsonLinesEventLog log(LogPath(), m_source);
    TViewLogsForm form(log);
    EXPECT_EQ(form.windowTitle().toStdString(), "Testprint Bridge - Logs");
    EXPECT_EQ(form.size(), QSize(721, 457));
    // Equal minimum and maximum sizes would pin the window to one size.
    EXPECT_NE(form.minimumSize(), form.maximumSize()) << "sizable";
    const auto* memo = Child<QPlainTextEdit>(form, "Memo1");
    ASSERT_NE(memo, nullptr);
    EXPECT_TRUE(memo->isReadOnly());
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
    const std::string rest = " Category: 0 User:  Domain:  Computer: " + m_host;
    // The text box gives line ends back as a single \n, so the first \n ends the record and the
    // second is the empty line after it.
    EXPECT_EQ(memo->toPlainText().toStdString(),
        "Number: 2  Date: 1/2/24 1:01:05 PM ID: 0  Type: Information" + rest + " Data: B;\n\n"
            + "Number: 1  Date: 1/2/24 1:00:05 PM ID: 0  Type: Error" + rest + " Data: A;\n\n");
}

TEST_F(ViewLogsFormTest, NoRecordOfTheProgramLeavesTheWindowEmpty)
{
    {
        // The log file does not exist yet, so this covers a missing file; the part after the block
        // covers a file with only foreign records.
        JsonLinesEventLog missing(LogPath(), m_source);
        TViewLogsForm form(missing);
        EXPECT_EQ(Child<QPlainTextEdit>(form, "Memo1")->toPlainText(), "");
    }
    WriteText(LogPath(), Line(kTime, "error", "someone else", "not ours"));
    JsonLinesEventLog log(LogPath(), m_source);
    EXPECT_THAT(TViewLogsForm::ReadEventLogEntries(log, m_source), IsEmpty());
    TViewLogsForm form(log);
    EXPECT_EQ(Child<QPlainTextEdit>(form, "Memo1")->toPlainText(), "");
}

} // namespace
} // namespace pb
