// The tool under conditions an attacker or an unlucky operator sets up around
// it: inputs that are not files, limits on processes, descriptors and stack.
// Whatever happens, the run ends, never aborts or crashes, and says why.
#include "item_gpstime11.h"
#include "item_point10.h"
#include "tool.h"
#include "worker_pool.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <pthread.h>
#include <sched.h>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::TempDir;

namespace {

// Runs Tarvik in `cwd`, ended after a minute (status 124) if it waits for ever.
testsupport::Result runBounded(const std::vector<std::string> &args, const std::string &cwd)
{
    std::vector<std::string> full = {"60", TARVIK_EXE};
    full.insert(full.end(), args.begin(), args.end());
    auto r = testsupport::run("/usr/bin/timeout", full, cwd);
    r.out = testsupport::maskElapsed(r.out);
    return r;
}

// Runs `Tarvik args` in `cwd` in a child that first sets itself up with
// `limit` (as a user: root, which limits ignore, becomes nobody; status 77
// when it cannot).
testsupport::Result runLimited(const std::function<bool()> &limit,
                               const std::vector<std::string> &args, const std::string &cwd)
{
    auto r = testsupport::runInChild([&] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(77);
        if (!limit() || chdir(cwd.c_str()) != 0)
            _exit(120);
        // The leak checker of a sanitizer build stops the world with a thread
        // of its own at exit, which the limits may refuse it.
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        std::vector<char *> argv = {const_cast<char *>(TARVIK_EXE)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(TARVIK_EXE, argv.data());
        _exit(121);
    });
    r.out = testsupport::maskElapsed(r.out);
    return r;
}

bool setLimit(int resource, rlim_t value)
{
    const rlimit limit = {value, value};
    return setrlimit(resource, &limit) == 0;
}

// A directory that the user nobody may read, holding x.las of `points` points.
void smallSurveyFor(const TempDir &dir, size_t points)
{
    fixture::Las las;
    las.points.resize(points);
    for (size_t k = 0; k < points; ++k)
        las.points[k].classification = static_cast<uint8_t>(k % 7);
    chmod(dir.write("x.las", fixture::bytes(las)).c_str(), 0644);
    chmod(dir.path().c_str(), 0755);
}

} // namespace

// A list that is a FIFO with no writer, or a device, is refused at once, as
// any input that is not a regular file is.
TEST(HostileConditions, ListThatIsNotARegularFileIsRefusedAtOnce)
{
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("tiles.txt").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/null", dir.file("null.txt").c_str()), 0);
    const struct {
        std::vector<std::string> args;
        std::string out;
    } rows[] = {
        {{"tiles.txt"}, "\ntiles.txt is not a regular file\n"},
        {{"tiles.txt", "-d", "-s"}, "\ntiles.txt is not a regular file\n"},
        {{"null.txt"}, "\nnull.txt is not a regular file\n"},
    };
    for (const auto &row : rows) {
        const auto r = runBounded(row.args, dir.path());
        EXPECT_EQ(r.out, row.out) << row.args[0];
        EXPECT_EQ(r.status, 255) << row.args[0];
    }
}

// No thread can be started (the user's process limit is reached): the run
// goes on with the calling thread alone and prints what a run on every core
// prints.
TEST(HostileConditions, ThreadsThatCannotStartLeaveTheOutputAsItIs)
{
    if (usableCores() < 2)
        GTEST_SKIP() << "the process may use one core: the run starts no thread";
    TempDir dir;
    smallSurveyFor(dir, 100000);
    const auto normal = tool::run({"x.las", "-d"}, dir.path());
    ASSERT_EQ(normal.status, 0);
    const auto r =
        runLimited([] { return setLimit(RLIMIT_NPROC, 1); }, {"x.las", "-d"}, dir.path());
    if (r.status == 77)
        GTEST_SKIP() << "running as root and unable to give it up";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, normal.out);
}

// Files that exist but cannot be opened (here: the descriptor limit reached,
// as `ulimit -n 4` sets it, the list holding the last descriptor) are refused
// with the system's reason, never as missing; a file that is really missing
// keeps its two messages.
TEST(HostileConditions, ExistingFileThatCannotBeOpenedIsNotCalledMissing)
{
    TempDir dir;
    smallSurveyFor(dir, 2);
    std::filesystem::copy_file(dir.file("x.las"), dir.file("y.laz"));
    dir.write("las.txt", "x.las\n");
    dir.write("laz.txt", "y.laz\n");
    dir.write("missing.txt", "gone.las\n");
    chmod(dir.path().c_str(), 0777);
    const struct {
        std::vector<std::string> args;
        std::string out;
    } rows[] = {
        {{"las.txt", "-s"},
         "\nCannot open binary file x.las: Too many open files\n"
         "x.las (listed in las.txt) is not a valid LAS file\n"},
        {{"laz.txt"},
         "\nCannot open binary file y.laz: Too many open files\n"
         "y.laz (listed in laz.txt) is not a valid LAS file\n"},
        {{"missing.txt"},
         "Unable to open file gone.las in file_access()\n\nFile gone.las does NOT exist\n"
         "gone.las (listed in missing.txt) is not a valid LAS file\n"},
    };
    for (const auto &row : rows) {
        const auto r = runLimited(
            [] {
                // Only the standard streams stay open, whatever the test
                // process holds.
                for (int fd = 3; fd < 1024; ++fd)
                    close(fd);
                return setLimit(RLIMIT_NOFILE, 4);
            },
            row.args, dir.path());
        if (r.status == 77)
            GTEST_SKIP() << "running as root and unable to give it up";
        EXPECT_EQ(r.out, row.out) << row.args[0];
        EXPECT_EQ(r.status, 255) << row.args[0];
    }
}

namespace {

// Takes about `levels` KiB of stack, a KiB a call, each page touched in turn
// as the stack grows, so that a stack too small ends at its guard page.
[[gnu::noinline]] int deepStack(int levels)
{
    volatile char frame[1024];
    frame[0] = static_cast<char>(levels);
    frame[sizeof frame - 1] = frame[0];
    return levels == 0 ? 0 : deepStack(levels - 1) + frame[sizeof frame - 1];
}

} // namespace

// Threads get the stack size of the process's default, which `ulimit -s 16`
// makes 16 KiB: the pool's workers have stacks of their own size instead,
// here enough for a task that takes 128 KiB. (The calling thread, whose stack
// is the process's own, does not take it.)
TEST(HostileConditions, WorkerThreadsHaveStacksOfTheirOwnSize)
{
    const auto r = testsupport::runInChild([] {
        pthread_attr_t small;
        pthread_attr_init(&small);
        if (pthread_attr_setstacksize(&small, 16 << 10) != 0 ||
            pthread_setattr_default_np(&small) != 0)
            _exit(120);
        WorkerPool pool(4);
        std::array<std::atomic<bool>, 4> ran{};
        std::atomic<size_t> arrived{0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        pool.run(1000, [&](size_t, size_t worker) {
            if (ran[worker].exchange(true))
                return;
            // Every worker holds its first unit until all have one, so that
            // none takes them all.
            if (worker != 0)
                deepStack(128);
            ++arrived;
            while (arrived < pool.size() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
        });
        _exit(arrived == 4 ? 0 : 3);
    });
    EXPECT_EQ(r.status, 0) << "139: a worker's stack was too small";
}

// The tool under `ulimit -s 16`: the limit is the main thread's alone, and
// the run ends as a run without it, on every core and on one. The stack's
// start moves from run to run (ASLR), so each runs ten times. Sanitizer
// builds need more stack than the limit leaves any thread.
TEST(HostileConditions, SmallStackLimitEndsTheRunAsWithoutIt)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' frames do not fit in 16 KiB";
#endif
    const std::string laz = std::string(LAZ_DATA_DIR) + "/gen-pdal-autzen_trim-c100.laz";
    if (!std::filesystem::exists(laz))
        GTEST_SKIP() << "the public samples are not beside the project";
    TempDir dir;
    smallSurveyFor(dir, 100000);
    std::filesystem::copy_file(laz, dir.file("t.laz"));
    chmod(dir.file("t.laz").c_str(), 0644);
    for (const char *input : {"t.laz", "x.las"}) {
        const auto normal = tool::run({input, "-d"}, dir.path());
        ASSERT_EQ(normal.status, 0) << input;
        for (const bool oneCore : {false, true}) {
            for (int run = 0; run < 10; ++run) {
                const auto r = runLimited(
                    [&] {
                        cpu_set_t first;
                        CPU_ZERO(&first);
                        CPU_SET(0, &first);
                        // An empty environment: the limit counts its bytes.
                        return clearenv() == 0 &&
                               (!oneCore || sched_setaffinity(0, sizeof first, &first) == 0) &&
                               setLimit(RLIMIT_STACK, 16 << 10);
                    },
                    {input, "-d"}, dir.path());
                ASSERT_EQ(r.status, 0) << input << (oneCore ? ", one core" : "");
                ASSERT_EQ(r.out, normal.out) << input << (oneCore ? ", one core" : "");
            }
        }
    }
}

#ifdef FAULT_SHIM
// The LAZ decoder's models cannot be had (the fault shim fails the allocation
// of one item decoder): that is the run's memory shortage, not a fault of the
// file, and the same message whatever the number of threads.
TEST(HostileConditions, MemoryShortageInTheLazDecoderIsTheRunsNotTheFiles)
{
    const std::string laz = std::string(LAZ_DATA_DIR) + "/gen-pdal-autzen-c100.laz";
    if (!std::filesystem::exists(laz))
        GTEST_SKIP() << "the public samples are not beside the project";
    TempDir dir;
    std::filesystem::copy_file(laz, dir.file("x.laz"));
    const std::string expected =
        tool::kBanner + tool::progress("x.laz", 1, 1) + "\nCannot allocate memory for the run\n";
    // Its items: POINT10 and GPSTIME11, version 2.
    for (size_t bytes : {sizeof(laz::Point10v2), sizeof(laz::GpsTime11v2)}) {
        const std::string setting = "TARVIK_TEST_ALLOC=" + std::to_string(bytes);
        const auto all = tool::runWithFaults(setting, {"x.laz", "-d"}, dir.path());
        EXPECT_EQ(all.out, expected) << setting;
        EXPECT_EQ(all.status, 255) << setting;
        auto one = testsupport::run("/usr/bin/env",
                                    {std::string("LD_PRELOAD=") + FAULT_SHIM, setting,
                                     "/usr/bin/taskset", "-c", "0", TARVIK_EXE, "x.laz", "-d"},
                                    dir.path());
        EXPECT_EQ(one.out, expected) << setting << ", one core";
        EXPECT_EQ(one.status, 255) << setting << ", one core";
    }
}

namespace {

// The names of the files in `dir`.
std::vector<std::string> filesIn(const TempDir &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// A signal that ends the run while it saves (raised just before the flush of
// the temporary file) removes that file, then ends the run as it would have:
// killed by the signal, the previous statistics left as they were. A signal
// the caller ignores (as nohup ignores SIGHUP) stays ignored.
TEST(HostileConditions, SignalDuringASaveLeavesNoTemporaryFile)
{
    TempDir dir;
    fixture::Las las;
    las.points.resize(3);
    dir.write("x.las", fixture::bytes(las));
    dir.write("x_stats.asc", "previous\n");
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const auto r = tool::runWithFaults("TARVIK_TEST_SIGNAL_ON_FSYNC=" + std::to_string(signal),
                                           {"x.las", "-s"}, dir.path());
        EXPECT_EQ(r.status, 128 + signal);
        EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"x.las", "x_stats.asc"}));
        EXPECT_EQ(testsupport::readFile(dir.file("x_stats.asc")), "previous\n");
    }
    const auto ignored = testsupport::runInChild([&] {
        std::signal(SIGHUP, SIG_IGN);
        if (chdir(dir.path().c_str()) != 0)
            _exit(120);
        char *argv[] = {const_cast<char *>(TARVIK_EXE), const_cast<char *>("x.las"),
                        const_cast<char *>("-s"), nullptr};
        const std::string preload = std::string("LD_PRELOAD=") + FAULT_SHIM;
        const std::string setting = "TARVIK_TEST_SIGNAL_ON_FSYNC=" + std::to_string(SIGHUP);
        char *env[] = {const_cast<char *>(preload.c_str()), const_cast<char *>(setting.c_str()),
                       nullptr};
        execve(TARVIK_EXE, argv, env);
        _exit(121);
    });
    EXPECT_EQ(ignored.status, 0);
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"x.las", "x_stats.asc"}));
    EXPECT_NE(testsupport::readFile(dir.file("x_stats.asc")).find("TotalPoints"),
              std::string::npos);
}
#endif
