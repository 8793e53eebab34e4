// TarvikMPI where a run goes wrong: a fault met by any process gives the
// message and status of one process, and a process that dies ends the job
// at once. (Its equivalence with Tarvik on every sample is check_equivalence.py.)
#include "las14_fixture.h"
#include "mpi_run.h"
#include "samples.h"
#include "tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kLaz = LAZ_DATA_DIR;

using mpirun::run;

} // namespace

// Chunks spoiled at two places of a file of 1100 chunks: whichever process
// decodes them, the run names the first, as one process does.
TEST(TarvikMPI, FaultMetByAnyProcessGivesTheOneProcessMessage)
{
    SKIP_WITHOUT_SAMPLES(kLaz);
    TempDir dir;
    std::string bytes = testsupport::readFile(kLaz + "/gen-pdal-autzen_trim-c100.laz");
    for (const size_t at : {bytes.size() * 2 / 5, bytes.size() * 4 / 5})
        bytes = bytes.substr(0, at) + std::string(16, '\xA5') + bytes.substr(at + 16);
    dir.write("x.laz", bytes);
    dir.write("l.txt", "x.laz\n");
    const auto one = tool::run({"x.laz", "-d", "-s"}, dir.path());
    ASSERT_EQ(one.status, 255);
    ASSERT_NE(one.out.find("cannot be decoded"), std::string::npos) << one.out;
    for (int processes : {1, 2, 3, 4}) {
        SCOPED_TRACE(processes);
        const auto many = run(processes, {"x.laz", "-d", "-s"}, dir.path());
        EXPECT_EQ(many.status, 255);
        EXPECT_EQ(many.out, one.out);
        EXPECT_FALSE(fs::exists(dir.file("x_stats.asc")));
    }
}

// More processes than a machine has cores, and many more than files.
TEST(TarvikMPI, SixtyFourProcessesGiveTheOneProcessFigures)
{
    SKIP_WITHOUT_SAMPLES(kLaz);
    const std::string list = "list-mixed-laz-las-1.2f1.txt";
    TempDir dir;
    const auto one = tool::run({list, "-d"}, kLaz);
    ASSERT_EQ(one.status, 0);
    const auto many = run(64, {list, "-d"}, kLaz);
    EXPECT_EQ(many.status, 0);
    EXPECT_EQ(many.out, one.out);
}

// Started without a launcher and with standard output closed: MPI's own pipes
// and sockets must not take its place (the summary would go into them), and
// the run ends as Tarvik's does, its saved file written.
TEST(TarvikMPI, ClosedStandardOutputIsAFailureNotAnotherFile)
{
    TempDir dir;
    const std::string saved = tool::smallFileAndItsSavedFigures(dir, {"-s"});
    const auto r = testsupport::run(
        "/bin/sh", {"-c", "timeout 120 " TARVIK_MPI_EXE " x.las -s >&-"}, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("Tarvik: the summary could not be written to standard output: it is "
                         "closed\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(testsupport::readFile(dir.file("x_stats.asc")), saved);
}

// Files of one list with records of different lengths (LAS 1.4 format 7
// with 0, 5 and 11 extra bytes), their shares cut inside the files: every
// process takes each file's records at that file's length.
TEST(TarvikMPI, RecordLengthsOfEachFileInAList)
{
    TempDir dir;
    std::string names;
    for (int k = 0; k < 3; ++k) {
        fixture14::Las las;
        las.format = 7;
        las.extraBytes = 5 * k + (k == 2 ? 1 : 0);
        for (int p = 0; p < 20000 + 7 * k; ++p)
            las.points.push_back(
                fixture14::point(static_cast<uint8_t>(p * 7 + k), static_cast<uint8_t>(p % 16),
                                 static_cast<uint8_t>(p % 251), static_cast<int16_t>(p * 3 - 30000),
                                 static_cast<uint16_t>(p % 999), static_cast<uint8_t>(k),
                                 static_cast<uint16_t>(p % 13), p * 0.25 - k));
        const std::string name = std::string(1, static_cast<char>('a' + k)) + ".las";
        dir.write(name, fixture14::bytes(las));
        names += name + "\n";
    }
    dir.write("l.txt", names);
    const auto one = tool::run({"l.txt", "-d", "-s"}, dir.path());
    ASSERT_EQ(one.status, 0) << one.out;
    const std::string saved = testsupport::readFile(dir.file("l_stats.asc"));
    for (int processes : {1, 2, 3, 4}) {
        SCOPED_TRACE(processes);
        fs::remove(dir.file("l_stats.asc"));
        const auto many = run(processes, {"l.txt", "-d", "-s"}, dir.path());
        EXPECT_EQ(many.status, 0);
        EXPECT_EQ(many.out, one.out);
        EXPECT_EQ(testsupport::readFile(dir.file("l_stats.asc")), saved);
    }
}

#ifdef FAULT_SHIM
using mpirun::onProcessOne;

// A LAS file cut under the scan of process 1 alone, after process 0 validated
// it: the run ends naming that file, as one process's run would, with no
// summary and no saved file.
TEST(TarvikMPI, FileCutUnderAnotherProcessEndsTheRun)
{
    TempDir dir;
    fixture::Las las;
    las.points.resize(2000);
    dir.write("a.las", fixture::bytes(las));
    dir.write("b.las", fixture::bytes(las));
    dir.write("l.txt", "a.las b.las\n");
    // Process 1's share is b.las, the second half of the bytes.
    const std::string wrapper = onProcessOne(dir, "truncate -s -10 b.las");
    const auto r = run(2, {"l.txt", "-d", "-s"}, dir.path(), wrapper);
    EXPECT_EQ(r.status, 255);
    const std::string start = tool::kBanner + tool::progress("a.las", 1, 2) +
                              tool::progress("b.las", 2, 2) +
                              "\nFile b.las changed after it was validated (";
    EXPECT_EQ(r.out.substr(0, start.size()), start) << r.out;
    const std::string end = "); no summary is given\n";
    ASSERT_GE(r.out.size(), end.size());
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end) << r.out;
    EXPECT_FALSE(fs::exists(dir.file("l_stats.asc")));
    EXPECT_EQ(fs::file_size(dir.file("b.las")), fixture::bytes(las).size() - 10);
}

// Process 1 is killed at its first read: the job ends, with a status that is
// not 0, within seconds, whatever the others were doing.
TEST(TarvikMPI, KilledProcessEndsTheJob)
{
    SKIP_WITHOUT_SAMPLES(kLaz);
    TempDir dir;
    const std::string wrapper = onProcessOne(dir, "kill -9 $$");
    const auto start = std::chrono::steady_clock::now();
    const auto r = run(3, {kLaz + "/big-10M-f1.laz", "-d"}, dir.path(), wrapper);
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.status, 124) << "the job did not end";
    EXPECT_LT(seconds, 30);
    EXPECT_EQ(r.out.find("Summary of"), std::string::npos);
}
#endif
