// TarvikMPI under conditions an attacker or an unlucky operator sets up around
// it: inputs that are not files, a process that stops, memory that runs out.
// The job ends, as Tarvik's run would, and never waits for ever.
#include "tool.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using testsupport::TempDir;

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
