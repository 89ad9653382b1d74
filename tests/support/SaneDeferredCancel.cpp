// Linked into the executables that scan with the SANE test backend.
//
// The test backend ends its reader thread with pthread_cancel at the end of every pass, and the
// thread asks for asynchronous cancellation first. A thread cancelled asynchronously inside malloc
// dies holding its arena's lock; its own exit then frees its cache into that arena and waits on
// the lock forever, and so does the pass that joins it. Measured here: about one jammed scan in
// eight hung that way. Keeping the reader's cancellation deferred makes it end at its next
// cancellation point (its pipe write or its delay), which is what the backend relies on anyway.
// The executable exports this definition (see tests/integration/CMakeLists.txt), so the
// backend's call, bound at dlopen time, lands here.

#include <dlfcn.h>
#include <pthread.h>

extern "C" int pthread_setcanceltype(int type, int* oldType)
{
    using Fn = int (*)(int, int*);
    static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "pthread_setcanceltype"));
    (void)type;
    return real(PTHREAD_CANCEL_DEFERRED, oldType);
}
