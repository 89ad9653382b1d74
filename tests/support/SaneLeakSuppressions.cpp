// Linked into the executables that scan with the SANE test backend.
//
// The test backend leaks its reader's 64 KiB buffer whenever a scan stops before the end of a
// frame (a cancel, a read error); a plain C frontend under ASan shows the same. libsane unloads
// the backend at sane_exit, which leaves the leak's stack without a module name, so the backend
// is kept loaded here, and its own leaks are suppressed by name. Leaks of our code still fail.
//
// Under ThreadSanitizer the backend's sane_cancel, which SANE lets any thread call while a scan
// runs (a released scan is cancelled from the scanners watcher's helper thread), closes the pipe
// of its reader while sane_start on the SANE thread may be making it: a race inside the backend
// between its own file descriptors, suppressed by the backend's name; so is the reader thread that
// a cancelled pass sometimes leaves unjoined. Races in our code still fail.

#include <dlfcn.h>

namespace pb::test {

void KeepSaneTestBackendLoaded()
{
    static void* const handle = ::dlopen(PB_SANE_TEST_BACKEND, RTLD_NOW | RTLD_LOCAL);
    (void)handle;
}

} // namespace pb::test

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libsane-test.so\n";
}

extern "C" const char* __tsan_default_suppressions()
{
    return "race:libsane-test.so\n"
           "thread:libsane-test.so\n";
}
