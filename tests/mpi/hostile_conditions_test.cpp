// TarvikMPI under conditions an attacker or an unlucky operator sets up around
// it: inputs that are not files, a process that stops, memory that runs out.
// The job ends, as Tarvik's run would, and never waits for ever.
#include "tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>

using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// TarvikMPI on `processes` processes in `cwd`, each started through `wrapper`
// if one is given, ended after `seconds` if the job has not ended (status 124).
testsupport::Result mpiBounded(int processes, const std::vector<std::string> &args,
                               const std::string &cwd, const std::string &wrapper = "",
                               int seconds = 120)
{
    std::string command = "timeout " + std::to_string(seconds) + " " MPI_LAUNCHER " " +
                          std::to_string(processes) + " " + wrapper + " " TARVIK_MPI_EXE;
    for (const std::string &a : args)
        command += " '" + a + "'";
    auto r = testsupport::run("/bin/sh", {"-c", command}, cwd);
    r.out = testsupport::maskElapsed(r.out);
    return r;
}

} // namespace

// A list that is a FIFO with no writer is refused at once, as Tarvik refuses it.
TEST(TarvikMPIHostile, ListThatIsAFifoIsRefusedAtOnce)
{
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("tiles.txt").c_str(), 0644), 0);
    const auto r = mpiBounded(2, {"tiles.txt", "-d"}, dir.path());
    EXPECT_EQ(r.out, "\ntiles.txt is not a regular file\n");
    EXPECT_EQ(r.status, 255);
}

#ifdef FAULT_SHIM
namespace {

const std::string kLaz = LAZ_DATA_DIR;

// A launcher wrapper, in `dir`, that runs every process with the fault shim
// and `setting` (NAME=VALUE).
std::string everyProcessWith(const TempDir &dir, const std::string &setting)
{
    const std::string wrapper = dir.write("every.sh",
                                          "#!/bin/sh\n"
                                          "export LD_PRELOAD=" FAULT_SHIM " " +
                                              setting +
                                              "\n"
                                              "exec \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    return wrapper;
}

// A launcher wrapper, in `dir`, that runs process 1 with the fault shim
// running the shell `command` before its first read ($$ is the process), and
// writes its process ID to process1.pid.
std::string onProcessOne(const TempDir &dir, const std::string &command)
{
    const std::string wrapper =
        dir.write("wrapper.sh",
                  "#!/bin/sh\n"
                  "if [ \"$OMPI_COMM_WORLD_RANK$PMI_RANK\" = 1 ]; then\n"
                  "  echo $$ > process1.pid\n"
                  "  export LD_PRELOAD=" FAULT_SHIM " TARVIK_TEST_ON_PREAD=\"1:" +
                      command +
                      "\"\n"
                      "fi\n"
                      "exec \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    return wrapper;
}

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
    const auto r = mpiBounded(2, {"l.txt", "-d", "-s"}, dir.path(), wrapper, 180);
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, tool::kBanner +
                         "\nProcess 1 of 2 stopped answering (no progress for 60 "
                         "seconds); no summary is given\n");
    EXPECT_GE(seconds, 60);
    EXPECT_FALSE(fs::exists(dir.file("l_stats.asc")));
    const pid_t stopped = std::stoi(testsupport::readFile(dir.file("process1.pid")));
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
        const auto many = mpiBounded(processes, {"l.txt", "-d"}, dir.path(), wrapper);
        EXPECT_EQ(many.status, 255);
        EXPECT_EQ(many.out, one.out);
    }
}
#endif
