// A disk that misbehaves, for the fault cases: preloaded into the program, it makes the calls on
// files below one folder fail or slow down as the environment asks.
//
//   ORVEL_FAULT_UNDER          the folder (its real path); other files are left alone
//   ORVEL_FAULT_SYNC           EIO or EOPNOTSUPP: what fsync and fdatasync answer there
//   ORVEL_FAULT_NOSPACE_AFTER  after this many bytes written there, writes answer ENOSPC ...
//   ORVEL_FAULT_NOSPACE_FOR    ... for this many seconds; then the space is back
//   ORVEL_FAULT_REFUSE_WITH    what those writes answer instead of ENOSPC: EROFS (a disk
//                              remounted read-only for a while)
//   ORVEL_FAULT_NOSPACE_WHEN   a path: once a file is there, writes answer ENOSPC as above (the
//                              test chooses the moment the disk fills)
//   ORVEL_FAULT_WRITE_RATE     at most this many bytes a second are written there
//   ORVEL_FAULT_STALL_SUFFIX   files there whose path ends so take this many bytes ...
//   ORVEL_FAULT_STALL_AFTER    ... and then never finish a write (a writer starved of its disk)
//   ORVEL_FAULT_HOLD_AT        once a rename or a link has given a file this path, the program
//                              holds there for ever (for a kill at that very step) ...
//   ORVEL_FAULT_HOLD_MARK      ... after creating this file, which says it holds
//   ORVEL_FAULT_LATE_THREAD    a thread that gives itself this name ...
//   ORVEL_FAULT_LATE_MS        ... waits this many milliseconds first (a thread a busy machine
//                              schedules late)

#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <fcntl.h>
#include <errno.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static const char* under(void)
{
    static const char* folder;
    static int looked;
    if (!looked) {
        folder = getenv("ORVEL_FAULT_UNDER");
        looked = 1;
    }
    return folder && *folder ? folder : NULL;
}

static int isUnder(int fd)
{
    const char* folder = under();
    if (!folder)
        return 0;
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const int saved = errno;
    const ssize_t n = readlink(link, target, sizeof target - 1);
    errno = saved;
    if (n <= 0)
        return 0;
    target[n] = 0;
    const size_t length = strlen(folder);
    return strncmp(target, folder, length) == 0 && target[length] == '/';
}

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static double number(const char* name)
{
    const char* text = getenv(name);
    return text && *text ? atof(text) : -1;
}

static _Atomic long long written;
static _Atomic long long refusedSince;  // the first refusal, in microseconds; 0 before
static _Atomic long long writtenToStalled;

static int endsWith(int fd, const char* suffix)
{
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const int saved = errno;
    const ssize_t n = readlink(link, target, sizeof target - 1);
    errno = saved;
    if (n <= 0)
        return 0;
    target[n] = 0;
    const size_t length = strlen(suffix);
    return (size_t)n >= length && strcmp(target + n - length, suffix) == 0;
}

static int refusal(void)
{
    const char* text = getenv("ORVEL_FAULT_REFUSE_WITH");
    return text && strcmp(text, "EROFS") == 0 ? EROFS : ENOSPC;
}

// 0 when the write may go ahead (after any wait); an error number otherwise.
static int beforeWrite(int fd, size_t count)
{
    if (!isUnder(fd))
        return 0;
    const char* stallSuffix = getenv("ORVEL_FAULT_STALL_SUFFIX");
    if (stallSuffix && *stallSuffix && endsWith(fd, stallSuffix)) {
        const double after = number("ORVEL_FAULT_STALL_AFTER");
        if (after >= 0 && (double)(atomic_load(&writtenToStalled) + (long long)count) > after) {
            for (;;)
                sleep(60);
        }
        atomic_fetch_add(&writtenToStalled, (long long)count);
    }
    const double after = number("ORVEL_FAULT_NOSPACE_AFTER");
    const char* when = getenv("ORVEL_FAULT_NOSPACE_WHEN");
    const int saved = errno;
    const int filled = when && *when && access(when, F_OK) == 0;
    errno = saved;
    if ((after >= 0 && (double)atomic_load(&written) >= after) || filled) {
        long long since = atomic_load(&refusedSince);
        const long long t = (long long)(now() * 1e6);
        if (since == 0) {
            long long expected = 0;
            atomic_compare_exchange_strong(&refusedSince, &expected, t);
            since = atomic_load(&refusedSince);
        }
        if ((double)(t - since) / 1e6 < number("ORVEL_FAULT_NOSPACE_FOR"))
            return refusal();
    }
    const double rate = number("ORVEL_FAULT_WRITE_RATE");
    if (rate > 0) {
        const double wait = (double)count / rate;
        struct timespec t = {(time_t)wait, (long)((wait - (double)(time_t)wait) * 1e9)};
        nanosleep(&t, NULL);
    }
    atomic_fetch_add(&written, (long long)count);
    return 0;
}

static int syncError(int fd)
{
    const char* text = getenv("ORVEL_FAULT_SYNC");
    if (!text || !isUnder(fd))
        return 0;
    return strcmp(text, "EOPNOTSUPP") == 0 ? EOPNOTSUPP : EIO;
}

typedef ssize_t (*WriteFn)(int, const void*, size_t);
typedef ssize_t (*PwriteFn)(int, const void*, size_t, off_t);
typedef ssize_t (*WritevFn)(int, const struct iovec*, int);
typedef int (*SyncFn)(int);

#define NEXT(name, type)                                  \
    static type next_##name;                              \
    if (!next_##name)                                     \
    next_##name = (type)dlsym(RTLD_NEXT, #name)

ssize_t write(int fd, const void* buffer, size_t count)
{
    NEXT(write, WriteFn);
    const int error = beforeWrite(fd, count);
    if (error) {
        errno = error;
        return -1;
    }
    return next_write(fd, buffer, count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset)
{
    NEXT(pwrite, PwriteFn);
    const int error = beforeWrite(fd, count);
    if (error) {
        errno = error;
        return -1;
    }
    return next_pwrite(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset)
{
    NEXT(pwrite64, PwriteFn);
    const int error = beforeWrite(fd, count);
    if (error) {
        errno = error;
        return -1;
    }
    return next_pwrite64(fd, buffer, count, offset);
}

ssize_t writev(int fd, const struct iovec* parts, int count)
{
    NEXT(writev, WritevFn);
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += parts[i].iov_len;
    const int error = beforeWrite(fd, total);
    if (error) {
        errno = error;
        return -1;
    }
    return next_writev(fd, parts, count);
}

int fsync(int fd)
{
    NEXT(fsync, SyncFn);
    const int error = syncError(fd);
    if (error) {
        errno = error;
        return -1;
    }
    return next_fsync(fd);
}

int fdatasync(int fd)
{
    NEXT(fdatasync, SyncFn);
    const int error = syncError(fd);
    if (error) {
        errno = error;
        return -1;
    }
    return next_fdatasync(fd);
}

// Holds the program for ever once a file got the path ORVEL_FAULT_HOLD_AT: what a kill at exactly
// this step leaves is then on disk for as long as the test wants.
static void holdIfAt(const char* path)
{
    const char* at = getenv("ORVEL_FAULT_HOLD_AT");
    if (!at || !*at || strcmp(at, path) != 0)
        return;
    const char* mark = getenv("ORVEL_FAULT_HOLD_MARK");
    if (mark && *mark) {
        const int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
    }
    for (;;)
        pause();
}

typedef int (*RenameFn)(const char*, const char*);
typedef int (*LinkFn)(const char*, const char*);

int rename(const char* from, const char* to)
{
    NEXT(rename, RenameFn);
    const int result = next_rename(from, to);
    if (result == 0)
        holdIfAt(to);
    return result;
}

int link(const char* from, const char* to)
{
    NEXT(link, LinkFn);
    const int result = next_link(from, to);
    if (result == 0)
        holdIfAt(to);
    return result;
}

typedef int (*SetNameFn)(pthread_t, const char*);

int pthread_setname_np(pthread_t thread, const char* name)
{
    static SetNameFn real;
    if (!real)
        real = (SetNameFn)dlsym(RTLD_NEXT, "pthread_setname_np");
    const char* late = getenv("ORVEL_FAULT_LATE_THREAD");
    if (late && *late && name && strcmp(name, late) == 0 && pthread_equal(thread, pthread_self())) {
        const double ms = number("ORVEL_FAULT_LATE_MS");
        if (ms > 0) {
            struct timespec wait = {(time_t)(ms / 1000), (long)((ms - 1000 * (double)(time_t)(ms / 1000)) * 1e6)};
            while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
            }
        }
    }
    return real ? real(thread, name) : 0;
}
