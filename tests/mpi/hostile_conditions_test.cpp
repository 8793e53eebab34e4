// TarvikMPI under conditions an attacker or an unlucky operator sets up around
// it: inputs that are not files, a process that stops, memory that runs out.
// The job ends, as Tarvik's run would, and never waits for ever.
#include "mpi_run.h"
#include "tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

using testsupport::TempDir;
namespace fs = std::filesystem;

using mpirun::run;

// A list that is a FIFO with no writer is refused at once, as Tarvik refuses it.
TEST(TarvikMPIHostile, ListThatIsAFifoIsRefusedAtOnce)
{
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("tiles.txt").c_str(), 0644), 0);
    const auto r = run(2, {"tiles.txt", "-d"}, dir.path());
    EXPECT_EQ(r.out, "\ntiles.txt is not a regular file\n");
    EXPECT_EQ(r.status, 255);
}

#ifdef FAULT_SHIM
namespace {

const std::string kLaz = LAZ_DATA_DIR;

using mpirun::everyProcessWith;
using mpirun::onProcessOne;

// Whether process `pid` has ended: gone, or dead and waiting for its parent
// (a container's first process may not reap the launcher's orphans).
bool ended(pid_t pid)
{
    const std::string stat = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t name = stat.rfind(')');
    return stat.empty() || (name != std::string::npos && name + 2 < stat.size() &&
                            (stat[name + 2] == 'Z' || stat[name + 2] == 'X'));
}

} // namespace

// Process 1 is stopped (SIGSTOP) at its first read and never resumes. Process
// 0, its share done, waits the least bound, a minute, then ends the job with
// a message naming process 1; the stopped process goes with the job.
TEST(TarvikMPIHostile, StoppedProcessEndsTheJobAfterTheBound)
{
    TempDir dir;
    fixture::Las las;
    las.points.resize(2000);
    dir.write("a.las", fixture::bytes(las));
    dir.write("b.las", fixture::bytes(las));
    dir.write("l.txt", "a.las b.las\n");
    const std::string wrapper = onProcessOne(dir, "kill -STOP $$");
    const auto start = std::chrono::steady_clock::now();
    const auto r = run(2, {"l.txt", "-d", "-s"}, dir.path(), wrapper, 180);
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, tool::kBanner +
                         "\nProcess 1 of 2 stopped answering (no progress for 60 "
                         "seconds); no summary is given\n");
    EXPECT_GE(seconds, 60);
    EXPECT_FALSE(fs::exists(dir.file("l_stats.asc")));
    const pid_t stopped = std::stoi(testsupport::readFile(dir.file("process1.pid")));
    // The launcher's kill may still be on its way when the launcher is gone.
    for (int k = 0; k < 100 && !ended(stopped); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(ended(stopped)) << "process 1 outlived the job";
}

// Memory runs out while the second file of a list is scanned (the first LAZ
// chunk decoder's 256 KiB buffer cannot be had, on every process): the job
// prints what Tarvik prints, the progress lines of the files reached, then
// the run's allocation message.
TEST(TarvikMPIHostile, MemoryShortageIsPlacedWhereOneProcessMeetsIt)
{
    if (!fs::exists(kLaz + "/figures.json"))
        GTEST_SKIP() << "the public samples are not beside the project (" << kLaz << ")";
    TempDir dir;
    fixture::Las las;
    las.points.resize(100);
    dir.write("a.las", fixture::bytes(las));
    fs::copy_file(kLaz + "/gen-pdal-autzen-c100.laz", dir.file("x.laz"));
    dir.write("l.txt", "a.las x.laz\n");
    const std::string setting = "TARVIK_TEST_ALLOC=262400";
    const auto one = tool::runWithFaults(setting, {"l.txt", "-d"}, dir.path());
    ASSERT_EQ(one.out, tool::kBanner + tool::progress("a.las", 1, 2) +
                           tool::progress("x.laz", 2, 2) +
                           "\nCannot allocate memory for the run\n");
    const std::string wrapper = everyProcessWith(dir, setting);
    for (int processes : {1, 2, 3}) {
        SCOPED_TRACE(processes);
        const auto many = run(processes, {"l.txt", "-d"}, dir.path(), wrapper);
        EXPECT_EQ(many.status, 255);
        EXPECT_EQ(many.out, one.out);
    }
}
#endif
