/* Preloaded into Tarvik by tests to reach the paths that a healthy machine
 * never takes.
 *   TARVIK_TEST_ALLOC=BYTES[#N]  the Nth (default first) malloc or calloc of
 *                           exactly BYTES bytes fails;
 *   TARVIK_TEST_MAP=BYTES   an anonymous mapping of exactly BYTES bytes fails;
 *   TARVIK_TEST_ON_PREAD=N:COMMAND the shell command runs once, just before
 *                           the Nth pread: another process cutting, rewriting
 *                           or replacing a file while it is read;
 *   TARVIK_TEST_ON_PWRITE=COMMAND the same, before the first pwrite;
 *   TARVIK_TEST_PREAD=fail  every pread fails with EIO, as on a failing disk;
 *   TARVIK_TEST_SIGNAL_ON_FSYNC=N signal N is raised just before the first
 *                           fsync: a Ctrl-C or a scheduler's SIGTERM that
 *                           comes while a file is being saved.
 * Every other allocation is left alone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);

/* Runs `command` without the preloaded shim, so that the shell and what it
 * starts are left alone. */
static void runCommand(const char *command)
{
    unsetenv("LD_PRELOAD");
    if (system(command) != 0)
        abort();
}

/* Runs the command of `setting` once. */
static void runOnce(const char *setting)
{
    const char *command = getenv(setting);
    if (command == NULL)
        return;
    char copy[4096];
    snprintf(copy, sizeof copy, "%s", command);
    unsetenv(setting);
    runCommand(copy);
}

void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    static void *(*real)(void *, size_t, int, int, int, off_t);
    if (real == NULL)
        real = (void *(*)(void *, size_t, int, int, int, off_t))dlsym(RTLD_NEXT, "mmap");
    const char *setting = getenv("TARVIK_TEST_MAP");
    if ((flags & MAP_ANONYMOUS) && setting != NULL && strtoul(setting, NULL, 10) == length) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return real(addr, length, prot, flags, fd, offset);
}

static int failThisOne(size_t bytes)
{
    static long seen;
    const char *setting = getenv("TARVIK_TEST_ALLOC");
    if (setting == NULL || strtoul(setting, NULL, 10) != bytes)
        return 0;
    const char *hash = strchr(setting, '#');
    return ++seen == (hash ? strtol(hash + 1, NULL, 10) : 1);
}

void *malloc(size_t bytes)
{
    if (failThisOne(bytes)) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(bytes);
}

void *calloc(size_t count, size_t size)
{
    if (failThisOne(count * size)) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_calloc(count, size);
}

ssize_t pwrite(int fd, const void *buffer, size_t count, off_t offset)
{
    static ssize_t (*real)(int, const void *, size_t, off_t);
    if (real == NULL)
        real = (ssize_t(*)(int, const void *, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
    runOnce("TARVIK_TEST_ON_PWRITE");
    return real(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void *buffer, size_t count, off_t offset)
{
    static ssize_t (*real)(int, const void *, size_t, off_t);
    if (real == NULL)
        real = (ssize_t(*)(int, const void *, size_t, off_t))dlsym(RTLD_NEXT, "pwrite64");
    runOnce("TARVIK_TEST_ON_PWRITE");
    return real(fd, buffer, count, offset);
}

static int beforeRead(void)
{
    static long reads;
    const char *setting = getenv("TARVIK_TEST_ON_PREAD");
    /* The tool reads from several threads. */
    if (setting != NULL &&
        strtol(setting, NULL, 10) == __atomic_add_fetch(&reads, 1, __ATOMIC_SEQ_CST)) {
        char command[4096];
        snprintf(command, sizeof command, "%s",
                 strchr(setting, ':') ? strchr(setting, ':') + 1 : "");
        unsetenv("TARVIK_TEST_ON_PREAD");
        runCommand(command);
    }
    const char *mode = getenv("TARVIK_TEST_PREAD");
    if (mode != NULL && strcmp(mode, "fail") == 0) {
        errno = EIO;
        return -1;
    }
    return 0;
}

ssize_t pread(int fd, void *buffer, size_t count, off_t offset)
{
    static ssize_t (*real)(int, void *, size_t, off_t);
    if (real == NULL)
        real = (ssize_t(*)(int, void *, size_t, off_t))dlsym(RTLD_NEXT, "pread");
    return beforeRead() < 0 ? -1 : real(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void *buffer, size_t count, off_t offset)
{
    static ssize_t (*real)(int, void *, size_t, off_t);
    if (real == NULL)
        real = (ssize_t(*)(int, void *, size_t, off_t))dlsym(RTLD_NEXT, "pread64");
    return beforeRead() < 0 ? -1 : real(fd, buffer, count, offset);
}

int fsync(int fd)
{
    static int (*real)(int);
    if (real == NULL)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    const char *setting = getenv("TARVIK_TEST_SIGNAL_ON_FSYNC");
    if (setting != NULL) {
        const int signal = atoi(setting);
        unsetenv("TARVIK_TEST_SIGNAL_ON_FSYNC");
        raise(signal);
    }
    return real(fd);
}
