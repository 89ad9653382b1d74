// FreeImage as the program reaches it: loaded at first use, its messages and those of its TIFF
// reader kept off standard error, the harmless ones dropped and the others in the event log.

#include "core/FreeImageLibrary.h"

#include "TempFolder.h"
#include "TestFiles.h"
#include "TestPictures.h"
#include "platform/fake/FakeEventLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace pb {
namespace {

using test::TempFolder;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs work with this process's standard error (file descriptor 2) going to a file; what was
// written there.
std::string StandardErrorOf(const std::string& file, const std::function<void()>& work)
{
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int capture = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(capture, STDERR_FILENO);
    ::close(capture);
    work();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    return test::ReadText(file);
}

void LoadAsPictureAndAsFrames(const std::string& path)
{
    if (FIBITMAP* picture = FreeImage_Load(FIF_TIFF, path.c_str(), 0))
        FreeImage_Unload(picture);
    if (FIMULTIBITMAP* frames = FreeImage_OpenMultiBitmap(FIF_TIFF, path.c_str(), FALSE, TRUE, FALSE, 0)) {
        for (int i = 0; i < FreeImage_GetPageCount(frames); ++i) {
            if (FIBITMAP* frame = FreeImage_LockPage(frames, i))
                FreeImage_UnlockPage(frames, frame, FALSE);
        }
        FreeImage_CloseMultiBitmap(frames, 0);
    }
}

class FreeImageLibraryTest : public ::testing::Test {
protected:
    void TearDown() override { SetFreeImageEventLog(nullptr); }

    TempFolder m_folder;
};

TEST_F(FreeImageLibraryTest, MessagesNeverReachStandardErrorAndOnlyTheTellingOnesReachTheLog)
{
    const std::string ordinary = m_folder / "ordinary.tif";
    test::WriteTif(ordinary, { { 40, 30, 200 }, { 30, 40, 300 } });
    // A little-endian header whose first directory lies far beyond the end of the file.
    const std::string damaged = m_folder / "damaged.tif";
    test::WriteText(damaged, std::string("II*\0\x40\x00\x00\x10", 8) + std::string(16, 'x'));
    const std::string missing = m_folder / "missing.png";

    struct TCase {
        const char* name;
        std::function<void()> use;
        bool logged; // a log is set
        const char* record; // how the one record starts; nullptr: no record
    } cases[] = {
        // libtiff calls each EXIF tag that FreeImage asks for and it does not know an internal error.
        { "an ordinary TIF, as a picture and frame by frame", [&] { LoadAsPictureAndAsFrames(ordinary); }, true,
            nullptr },
        { "a TIF whose directory cannot be read", [&] { LoadAsPictureAndAsFrames(damaged); }, true,
            "FreeImage: TIFF: " },
        { "a picture that is not there", [&] { EXPECT_EQ(FreeImage_Load(FIF_PNG, missing.c_str(), 0), nullptr); }, true,
            "FreeImage: PNG: FreeImage_Load: failed to open file " },
        { "a TIF whose directory cannot be read, without a log", [&] { LoadAsPictureAndAsFrames(damaged); }, false,
            nullptr },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEventLog log;
        SetFreeImageEventLog(c.logged ? &log : nullptr);
        EXPECT_EQ(StandardErrorOf(m_folder / "stderr.txt", c.use), "");
        SetFreeImageEventLog(nullptr);
        const std::vector<EventRecord> records = log.Records();
        if (!c.record) {
            EXPECT_TRUE(records.empty()) << records.front().message;
            continue;
        }
        ASSERT_FALSE(records.empty());
        for (const EventRecord& record : records) {
            EXPECT_EQ(record.type, EventType::Information);
            EXPECT_THAT(record.message, StartsWith(c.record));
            EXPECT_THAT(record.message, ::testing::Not(HasSubstr("unknown tag")));
        }
    }
}

} // namespace
} // namespace pb
