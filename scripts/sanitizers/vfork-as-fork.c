// ThreadSanitizer builds only, compiled into each program: process starts that would share the
// parent's memory become forks the sanitizer follows.
//
// The toolkit starts helper programs with clone(CLONE_VM | CLONE_VFORK). The sanitizer lets such a
// clone through untouched, so the child runs on the parent's memory and thread-local state, and
// the interceptors it passes on the way to exec change the starting thread's sanitizer state for
// good: from then on that thread's mutex and condition-variable hand-overs are not seen, and each
// later hand-over to another thread is reported as a race. Without those two flags the
// sanitizer's clone treats the start as a fork (its own state locked across it, the child's copy
// its own); the pidfd and the exit signal stay as asked. Defined in the program, this clone comes
// before the sanitizer's in the lookup order and passes the call on to it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sched.h>
#include <stdarg.h>
#include <sys/types.h>

typedef int (*CloneFunction)(int (*)(void*), void*, int, void*, ...);

__attribute__((visibility("default"))) int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...)
{
    va_list ap;
    va_start(ap, arg);
    pid_t* parentTid = va_arg(ap, pid_t*);
    void* tls = va_arg(ap, void*);
    pid_t* childTid = va_arg(ap, pid_t*);
    va_end(ap);
    const int sharedChild = CLONE_VM | CLONE_VFORK;
    if ((flags & sharedChild) == sharedChild && !(flags & CLONE_THREAD))
        flags &= ~sharedChild;
    static CloneFunction real;
    if (!real)
        real = (CloneFunction)dlsym(RTLD_NEXT, "clone");
    return real(fn, stack, flags, arg, parentTid, tls, childTid);
}
