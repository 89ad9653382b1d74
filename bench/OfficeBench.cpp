// A 3-page Word document (written by LibreOffice itself, tests/support/OfficeFixtures.py) printed
// through the installed-printer kind on a private cupsd, timed from the kind's Print call to the
// job id: once with LibreOffice's files dropped from the page cache first (a first run on a
// machine that has not run it lately), then warm. Meanwhile a 1 ms timer runs on the same (GUI)
// thread; the longest stretch between two of its ticks, the end of the call included, is the
// longest time the thread went without serving. Prints a Markdown table.
//
//   build-rel/bench/office_bench [warm runs]

#include "BenchSmoke.h"
#include "GuiApplication.h"
#include "OfficeFixtures.h"
#include "PrivateCups.h"
#include "TempFolder.h"

#include "core/Json.h"
#include "platform/linux/CupsSpoolApi.h"
#include "printing/documents/JobFileInfos.h"
#include "printing/kinds/ClientPrintPrinterParser.h"
#include "printing/printer/OSPrinters.h"

#include <QElapsedTimer>
#include <QTimer>

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

using namespace pb;
using namespace pb::test;

namespace {

struct TRun {
    double ms = 0; ///< print call to job id
    double longestGap = 0; ///< longest time without a tick of the GUI thread's timer
};

/// Asks the kernel to drop the cached pages of every file under folder (files in use by a running
/// program keep theirs).
void DropFromPageCache(const char* folder)
{
    ::nftw(
        folder,
        [](const char* path, const struct stat*, int type, struct FTW*) {
            if (type == FTW_F) {
                const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                if (fd >= 0) {
                    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                    ::close(fd);
                }
            }
            return 0;
        },
        32, FTW_PHYS);
}

TRun PrintOnce(TSpoolerPrinter& printer, const TOfficeFixtures& fixtures)
{
    TJobFileDOCInfo info;
    info.Folder = fixtures.Folder();
    info.FileName = "letter.docx";
    info.Copies = 1;
    uint32_t id = 0;
    QElapsedTimer clock;
    info.OnJobCreated = [&](uint32_t job) { id = job; };
    TInstalledPrinter kind(Json { { "name", "PPD1" } });
    kind.Copies = 1;

    qint64 last = 0, longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start(1);
    clock.start();
    kind.Print(info, printer);
    const qint64 end = clock.nsecsElapsed();
    tick.stop();
    longest = std::max(longest, end - last);
    if (id == 0)
        throw std::runtime_error("no job id");
    return { end / 1e6, longest / 1e6 };
}

} // namespace

int main(int argc, char** argv)
{
    const int warmRuns = argc > 1 ? std::max(1, std::atoi(argv[1])) : pb::bench::SmokeOr(5, 1);
    EnsureGuiApplication();
    const TOfficeFixtures fixtures(PB_OFFICE_FIXTURE_DIR, PB_OFFICE_FIXTURE_SCRIPT);
    TPrivateCups cups;
    CupsSpoolApi spooler;
    TSpoolerPrinter printer(spooler);

    DropFromPageCache("/usr/lib/libreoffice");
    DropFromPageCache("/usr/share/libreoffice");
    const TRun first = PrintOnce(printer, fixtures);
    std::vector<TRun> warm;
    for (int i = 0; i < warmRuns; ++i)
        warm.push_back(PrintOnce(printer, fixtures));
    std::sort(warm.begin(), warm.end(), [](const TRun& a, const TRun& b) { return a.ms < b.ms; });
    double longestWarmGap = 0;
    for (const TRun& r : warm)
        longestWarmGap = std::max(longestWarmGap, r.longestGap);

    std::printf(
        "| 3-page .docx, print call to job id | time | longest time the GUI thread did not serve |\n|---|---|---|\n");
    std::printf("| first run (LibreOffice not in the page cache) | %.0f ms | %.1f ms |\n", first.ms, first.longestGap);
    std::printf("| warm, median of %d | %.0f ms (min %.0f, max %.0f) | %.1f ms (longest of all) |\n", warmRuns,
        warm[warm.size() / 2].ms, warm.front().ms, warm.back().ms, longestWarmGap);
    return 0;
}
