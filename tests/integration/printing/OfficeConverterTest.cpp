// The LibreOffice converter's process handling, with stand-ins for soffice on the search path (the
// real helper and python3-uno run): the time-out kills the office with its process group while
// the GUI thread goes on serving, an office that ends at once is a start failure, and the
// password never appears on a command line.

#include "printing/documents/OfficeConverter.h"
#include "GuiApplication.h"
#include "ScopedEnv.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "core/FileUtils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

using namespace pb;
using namespace pb::test;

namespace {

class OfficeConverterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureGuiApplication();
        m_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (Bin.Path() + ":" + m_path).c_str(), 1);
        WriteText(Folder / "letter.docx", "not read by the stand-ins");
    }
    void TearDown() override
    {
        ::setenv("PATH", m_path.c_str(), 1);
        TLibreOfficeConverter::SetTimeout(TLibreOfficeConverter::kDefaultTimeout);
    }
    /// Puts an executable "soffice" with the shell text body first on the search path.
    void FakeOffice(const std::string& body)
    {
        const std::string path = Bin / "soffice";
        WriteText(path, "#!/bin/sh\n" + body);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    /// Runs a conversion; the exception's what() with its class name in front ("" when none).
    std::string Convert(const std::string& password = {})
    {
        try {
            Converter.Convert(Folder / "letter.docx", password, Folder / "letter.pdf");
        } catch (const EOfficeUnavailable& e) {
            return std::string(e.ClassName()) + ": " + e.what();
        } catch (const EOfficeConversion& e) {
            return std::string("EOfficeConversion: ") + e.what();
        }
        return {};
    }

    TempFolder Bin, Folder;
    TLibreOfficeConverter Converter;

private:
    std::string m_path;
};

/// Whether process pid has ended (gone, or a zombie waiting for its new parent), within 5 s.
bool Ended(pid_t pid)
{
    for (int i = 0; i < 100; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            return true;
        const std::size_t close = line.rfind(')');
        if (close != std::string::npos && line.compare(close + 2, 1, "Z") == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST_F(OfficeConverterTest, ATimeOutKillsTheOfficeWhileTheGuiThreadGoesOnServing)
{
    FakeOffice("echo $$ > '" + Folder / "office.pid" + "'\nexec sleep 60\n");
    TLibreOfficeConverter::SetTimeout(std::chrono::milliseconds(1500));
    QElapsedTimer clock;
    qint64 last = 0, longestGap = 0;
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - last);
        last = now;
        ++ticks;
    });
    tick.start(10);
    clock.start();
    const std::string error = Convert();
    const qint64 took = clock.elapsed();
    tick.stop();

    EXPECT_EQ(error, "EOfficeTimeout: the conversion did not end within 1500 ms");
    EXPECT_GE(took, 1500);
    EXPECT_LT(took, 8000);
    // Loose bounds, for a loaded machine: what matters is that the wait never held the thread.
    EXPECT_GT(ticks, 20) << "the event loop ran while the office was waited for";
    EXPECT_LT(longestGap, 750) << "the GUI thread went " << longestGap << " ms without serving";
    const std::optional<std::string> pid = ReadWholeFile(Folder / "office.pid");
    ASSERT_TRUE(pid);
    EXPECT_TRUE(Ended(static_cast<pid_t>(std::stoi(*pid)))) << "the office outlived its time-out";
    EXPECT_FALSE(std::filesystem::exists(Folder / "letter.pdf"));
}

TEST_F(OfficeConverterTest, MessagesQueuedBehindTheConversionAreServedDuringIt)
{
    // The conversion runs in a queued event, as a page's message does; another page's message that
    // was queued behind it before it began must run during the wait, not once it ends.
    FakeOffice("exec sleep 60\n");
    TLibreOfficeConverter::SetTimeout(std::chrono::milliseconds(1000));
    QElapsedTimer clock;
    clock.start();
    qint64 otherRan = -1;
    std::string error;
    QEventLoop outer;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            error = Convert();
            outer.quit();
        },
        Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { otherRan = clock.elapsed(); }, Qt::QueuedConnection);
    outer.exec();
    EXPECT_EQ(error, "EOfficeTimeout: the conversion did not end within 1 s");
    EXPECT_GE(otherRan, 0);
    EXPECT_LT(otherRan, 500);
}

TEST_F(OfficeConverterTest, AnOfficeThatEndsAtOnceIsAStartFailure)
{
    FakeOffice("exit 1\n");
    EXPECT_EQ(Convert(), "EOfficeStartError: the office program ended before it answered (exit status 1)");
}

TEST_F(OfficeConverterTest, ThePasswordIsOnNoCommandLineAndTheProfileIsPrivateAndRemoved)
{
    const std::string record = Folder / "record";
    // The stand-in notes its own arguments, its parent's (the helper's) command line and the
    // modes of the profile folder and the work folder around it, then ends.
    FakeOffice("for a in \"$@\"; do echo \"$a\"; case \"$a\" in -env:UserInstallation=file://*)\n"
               "  d=\"${a#-env:UserInstallation=file://}\"; echo \"profile $d\"; stat -c 'mode %a' \"$d\" \"$d/..\";;\n"
               "esac; done > '"
        + record
        + "'\n"
          "tr '\\0' '\\n' < /proc/$PPID/cmdline >> '"
        + record + "'\nexit 1\n");
    const std::string password = "Sunflower-913";
    EXPECT_NE(Convert(password), "");
    const std::optional<std::string> seen = ReadWholeFile(record);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->find(password), std::string::npos) << *seen;
    EXPECT_NE(seen->find("--headless"), std::string::npos) << *seen;
    EXPECT_NE(seen->find("OfficeConvert.py"), std::string::npos) << "the helper's command line was read";
    std::size_t modes = 0;
    for (std::size_t at = seen->find("mode "); at != std::string::npos; at = seen->find("mode ", at + 1), ++modes)
        EXPECT_EQ(seen->substr(at, 8), "mode 700") << *seen;
    EXPECT_EQ(modes, 2u);
    const std::size_t profile = seen->find("profile ");
    ASSERT_NE(profile, std::string::npos);
    const std::string folder = seen->substr(profile + 8, seen->find('\n', profile) - profile - 8);
    EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
}

TEST_F(OfficeConverterTest, TheOfficesFilesAndLeftoversGoWithTheConversion)
{
    // The office keeps its temporary files in TMPDIR, and leaves a process of its group behind.
    const TempFolder tmp;
    const ScopedEnv tmpDir("TMPDIR", tmp.Path().c_str());
    FakeOffice("echo \"$TMPDIR\" > '" + Folder / "tmpdir" + "'\n: > \"$TMPDIR/lu9876zyxw.tmp\"\n"
        + "sleep 60 &\necho $! > '" + Folder / "leftover.pid" + "'\nexit 1\n");
    EXPECT_EQ(Convert(), "EOfficeStartError: the office program ended before it answered (exit status 1)");
    const std::optional<std::string> officeTmp = ReadWholeFile(Folder / "tmpdir");
    ASSERT_TRUE(officeTmp);
    EXPECT_EQ(officeTmp->rfind(tmp / "office.", 0), 0u) << "inside the conversion's own folder: " << *officeTmp;
    EXPECT_TRUE(std::filesystem::is_empty(tmp.Path())) << "the folder went with its temporary files";
    const std::optional<std::string> leftover = ReadWholeFile(Folder / "leftover.pid");
    ASSERT_TRUE(leftover);
    EXPECT_TRUE(Ended(static_cast<pid_t>(std::stoi(*leftover)))) << "what the office left ended with it";
}

TEST_F(OfficeConverterTest, TheEndOfTheProgramEndsAConversionWithItsProcessGroup)
{
    FakeOffice("echo $$ > '" + Folder / "office.pid" + "'\nexec sleep 60\n");
    TLibreOfficeConverter::SetTimeout(std::chrono::seconds(30));
    // As Quit does, once the office runs.
    QTimer quit;
    QObject::connect(&quit, &QTimer::timeout, [&] {
        if (ReadWholeFile(Folder / "office.pid").value_or("").empty())
            return;
        quit.stop();
        EndOfficeConversions();
    });
    quit.start(10);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(Convert(), "EOfficeStartError: the conversion ended abnormally");
    EXPECT_LT(clock.elapsed(), 10000);
    const std::optional<std::string> pid = ReadWholeFile(Folder / "office.pid");
    ASSERT_TRUE(pid && !pid->empty());
    EXPECT_TRUE(Ended(static_cast<pid_t>(std::stoi(*pid))));
}

} // namespace
