// The command line: options, dispatch on the input's extension, and the
// messages of every branch that ends a run before the banner.
#include "tool.h"

#include "huge_memory.h"
#include "scan.h"
#include "tarvik.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::TempDir;

namespace {

struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
};

void expectRuns(const std::vector<Case> &cases, const std::string &cwd)
{
    for (const Case &c : cases) {
        std::string line;
        for (const auto &a : c.args)
            line += "[" + a + "] ";
        const auto r = tool::run(c.args, cwd);
        EXPECT_EQ(r.out, c.out) << line;
        EXPECT_EQ(r.status, c.status) << line;
        EXPECT_EQ(r.err, "") << line;
    }
}

} // namespace

TEST(CommandLine, RejectedBeforeAnyFileIsLookedAt)
{
    TempDir dir;
    const std::string invalid = "\nInvalid argument(s)\n" + tool::kUsage;
    expectRuns(
        {
            {{}, invalid, 255},
            {{"x.las", "-h"}, invalid, 255},
            {{"x.las", "-D"}, invalid, 255},
            {{"x.las", "-x", "-d"}, invalid, 255},
            {{"x.las", "y.las"}, invalid, 255},
            {{"x.las", "-d", "-s", "-h"}, invalid, 255},
            {{"x.las", "-d", "-d"}, "\nMore than one -d arguments\n" + tool::kUsage, 255},
            {{"x.las", "-s", "-d", "-s"}, "\nMore than one -s arguments\n" + tool::kUsage, 255},
            // Only the first repeated option, in the order -h, -d, -s, is reported.
            {{"x.las", "-h", "-h", "-d", "-d"},
             "\nMore than one -h arguments\n" + tool::kUsage,
             255},
            {{"x.las", "-s", "-s", "-d", "-d"},
             "\nMore than one -d arguments\n" + tool::kUsage,
             255},
            {{"-h", "-h"}, "\nMore than one -h arguments\n" + tool::kUsage, 255},
        },
        dir.path());
}

TEST(CommandLine, LoneHelpPrintsUsageAndSucceeds) { expectRuns({{{"-h"}, tool::kUsage, 0}}, ""); }

TEST(CommandLine, InputNameMustEndInDotAndThreeCharacters)
{
    TempDir dir;
    expectRuns(
        {
            // The count test passes and the option word becomes the input name.
            {{"-d", "x.las"}, "\nFile name (-d) is too short\n", 255},
            {{"abcd"}, "\nFile name (abcd) is too short\n", 255},
            {{".las"}, "\nFile name (.las) is too short\n", 255},
            {{"list.text"},
             "\nExtension of file list.text should be preceeded by a dot (.)\n",
             255},
            {{"noextension", "-d"},
             "\nExtension of file noextension should be preceeded by a dot (.)\n",
             255},
        },
        dir.path());
}

TEST(CommandLine, SingleLasFileIsValidatedBeforeTheBanner)
{
    TempDir dir;
    fixture::Las colour11;
    colour11.versionMinor = 1;
    colour11.format = 2;
    dir.write("c.las", fixture::bytes(colour11));
    dir.write("bad.las", "not a LAS file at all");
    expectRuns(
        {
            {{"a.las"},
             "Unable to open file a.las in file_access()\n\nFile a.las does NOT exist\n",
             255},
            {{"bad.las", "-d"}, "\nbad.las is not a valid .las file\n\n", 255},
            // A LAS 1.1 colour file is refused without a message of the tool's own.
            {{"c.las"}, "", 255},
        },
        dir.path());
}

TEST(CommandLine, FiveCharacterNameIsALasFileAndCapitalsNameAList)
{
    TempDir dir;
    dir.write("a.las", fixture::bytes(fixture::Las{}));
    const auto r = tool::run({"a.las"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\nSummary of a.las\n"), std::string::npos);

    // x.LAS is read as a list of names; this one holds binary LAS bytes,
    // whose first word is not a LAS file name.
    dir.write("x.LAS", "first.las");
    const auto list = tool::run({"x.LAS"}, dir.path());
    EXPECT_EQ(list.out,
              "Unable to open file first.las in file_access()\n\nFile first.las does NOT exist\n"
              "first.las (listed in x.LAS) is not a valid LAS file\n");
    EXPECT_EQ(list.status, 255);
}

TEST(CommandLine, OptionsInEitherOrder)
{
    TempDir dir;
    fixture::Las las;
    las.points.resize(3);
    dir.write("x.las", fixture::bytes(las));
    const auto ds = tool::run({"x.las", "-d", "-s"}, dir.path());
    const std::string saved = testsupport::readFile(dir.file("x_stats.asc"));
    std::filesystem::remove(dir.file("x_stats.asc"));
    const auto sd = tool::run({"x.las", "-s", "-d"}, dir.path());
    EXPECT_EQ(ds.status, 0);
    EXPECT_EQ(ds.out, sd.out);
    EXPECT_NE(ds.out.find("\nPoint Source ID"), std::string::npos) << "-d in force";
    EXPECT_EQ(testsupport::readFile(dir.file("x_stats.asc")), saved);
    EXPECT_NE(saved.find("TotalPoints"), std::string::npos) << "-s in force";
}

#ifdef FAULT_SHIM
// The setting that fails the allocation of a count vector: the shim knows an
// allocation by its size and by which of the allocations of that size it is,
// and the vectors are allocated in the order of their table.
std::string failingCountVector(std::span<Count> PointTallies::*vector)
{
    size_t bytes = 0;
    for (const CountVectorInfo &v : kCountVectors)
        if (v.vector == vector)
            bytes = v.entries * sizeof(Count);
    int nth = 0;
    for (const CountVectorInfo &v : kCountVectors) {
        nth += v.entries * sizeof(Count) == bytes ? 1 : 0;
        if (v.vector == vector)
            break;
    }
    return "TARVIK_TEST_ALLOC=" + std::to_string(bytes) + "#" + std::to_string(nth);
}

TEST(CommandLine, AllocationFailuresAfterTheBannerEndTheRun)
{
    TempDir dir;
    fixture::Las las;
    las.points.resize(2);
    dir.write("x.las", fixture::bytes(las));
    // Each row fails one allocation, named by its purpose.
    struct Row {
        std::string setting;
        std::string out;
    } rows[] = {
        {failingCountVector(&PointTallies::IntensityCount),
         "\nFailed to allocate memory for the Intensity Count vector\n"},
        {failingCountVector(&PointTallies::ReturnNumberCount),
         "\nFailed to allocate memory for the Return Number Count vector\n"},
        {failingCountVector(&PointTallies::NumberReturnsCount),
         "\nFailed to allocate memory for the Number of Returns Count vector\n"},
        {failingCountVector(&PointTallies::ClassificationCount),
         "\nFailed to allocate memory for the Classification Count vector\n"},
        {failingCountVector(&PointTallies::ScanAngleRankCount),
         "\nFailed to allocate memory for the Scan Angle Rank Count vector\n"},
        {failingCountVector(&PointTallies::UserDataCount),
         "\nFailed to allocate memory for the User Data Count vector\n"},
        {failingCountVector(&PointTallies::PointSourceIDCount),
         "\nFailed to allocate memory for the Point Source ID Count vector\n"},
        {"TARVIK_TEST_ALLOC=" + std::to_string(sizeof(LAS12Header)),
         "\nCannot allocate memory for LAS header\n"},
        // The scan's memory for its first thread: counters and a block of
        // records, in a mapping of its own.
        {"TARVIK_TEST_MAP=" + std::to_string(HugeMemory::mappedBytes(Scanner::kWorkerBytes)),
         "Failed to allocate memory for file x.las\n"},
    };
    for (const Row &row : rows) {
        const auto r = tool::runWithFaults(row.setting, {"x.las", "-d"}, dir.path());
        EXPECT_EQ(r.out, tool::kBanner + row.out) << row.setting;
        EXPECT_EQ(r.status, 255) << row.setting;
    }
}
#endif

TEST(CommandLine, SummaryThatCannotBeWrittenIsAFailure)
{
    TempDir dir;
    fixture::Las las;
    las.points.resize(2);
    dir.write("x.las", fixture::bytes(las));
    const auto r = testsupport::run(
        "/bin/sh", {"-c", std::string(TARVIK_EXE) + " x.las -d > /dev/full"}, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err,
              "Tarvik: the summary could not be written to standard output: No space left on "
              "device\n");
}

// Output that reaches no reader is no success, whatever was printed: the
// usage text, or a summary whose saved file is still written.
TEST(CommandLine, OutputThatCannotBeWrittenIsAFailure)
{
    TempDir dir;
    const std::string saved = tool::smallFileAndItsSavedFigures(dir, {"-s"});
    struct Row {
        const char *command; // after the program's name
        std::string err;
        bool saves;
    } rows[] = {
        {"-h > /dev/full",
         "Tarvik: the usage text could not be written to standard output: No space left on "
         "device\n",
         false},
        {"-h >&-", "Tarvik: the usage text could not be written to standard output: it is closed\n",
         false},
        {"x.las -s >&-",
         "Tarvik: the summary could not be written to standard output: it is closed\n", true},
        {"x.las -s >&- <&-",
         "Tarvik: the summary could not be written to standard output: it is closed\n", true},
        {"nothere.las >&-",
         "Tarvik: the run's message could not be written to standard output: it is closed\n",
         false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.command);
        std::filesystem::remove(dir.file("x_stats.asc"));
        const auto r = testsupport::run(
            "/bin/sh", {"-c", std::string(TARVIK_EXE " ") + row.command}, dir.path());
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, row.err);
        if (row.saves) {
            EXPECT_EQ(testsupport::readFile(dir.file("x_stats.asc")), saved);
        }
    }
}

// A reader that has gone (Tarvik x.las -d -s | head -1): the run is not
// killed by SIGPIPE before it saves what the user asked for.
TEST(CommandLine, ClosedPipeStillSavesTheFile)
{
    TempDir dir;
    const std::string saved = tool::smallFileAndItsSavedFigures(dir, {"-s", "-d"});

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    close(pipeFds[0]); // no reader from the start: every write meets a closed pipe
    const std::string err = dir.file("err.txt");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        dup2(pipeFds[1], 1);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(e, 2);
        if (chdir(dir.path().c_str()) != 0)
            _exit(120);
        execl(TARVIK_EXE, TARVIK_EXE, "x.las", "-d", "-s", static_cast<char *>(nullptr));
        _exit(121);
    }
    close(pipeFds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_EQ(testsupport::readFile(err),
              "Tarvik: the summary could not be written to standard output: Broken pipe\n");
    EXPECT_EQ(testsupport::readFile(dir.file("x_stats.asc")), saved);
}
