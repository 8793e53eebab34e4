// The run driver: option scan, dispatch between one LAS file and a list, and
// the run proper from the banner to the elapsed time.
#include "run_failure.h"
#include "tarvik.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

int globalArgc = 0;
char **globalArgv = nullptr;
const char _optionalArgsArray[3][3] = {"-h", "-d", "-s"};
signed char _helpFlag = -1;
signed char _extendedSummaryFlag = -1;
signed char _saveFlag = -1;
int _nOptionalArguments = 0; // -d and -s occurrences; -h is not counted

namespace {

// Set when the process started with standard output closed: whatever the run
// prints then reaches no one, and the run cannot count as a success.
bool gStdoutWasClosed = false;

} // namespace

void prepareProcess()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free descriptor is this one.
        if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
            std::abort();
        if (fd == 1)
            gStdoutWasClosed = true;
    }
    std::signal(SIGPIPE, SIG_IGN);
}

void usage()
{
    std::puts("\nUsage:");
    std::puts("Tarvik -h");
    std::puts("Tarvik <LAS File | ASCII List> <Options>");
    std::puts("          Options: -d Detailed Report");
    std::puts("                   -s Save report to LASFile_stats.asc | LASList_stats.asc\n");
    credits();
}

void find_optionalArgs()
{
    if (globalArgc <= 1)
        return;
    int occurrences[3] = {0, 0, 0};
    for (int a = 1; a < globalArgc; ++a) {
        for (int k = 0; k < 3; ++k) {
            if (std::strcmp(globalArgv[a], _optionalArgsArray[k]) != 0)
                continue;
            ++occurrences[k];
            if (k == 0) {
                _helpFlag = 0;
            } else {
                ++_nOptionalArguments;
                if (k == 1)
                    _extendedSummaryFlag = 0;
                else
                    _saveFlag = 0;
            }
        }
    }
    for (int k = 0; k < 3; ++k) {
        if (occurrences[k] > 1) {
            std::printf("\nMore than one %s arguments\n", _optionalArgsArray[k]);
            usage();
            failRun();
        }
    }
}

int16_t checkFileExtension(const std::string &filename, const char *extension)
{
    const size_t L = filename.size();
    if (L <= 4)
        failRun("\nFile name (%s) is too short\n", filename.c_str());
    if (filename[L - 4] != '.')
        failRun("\nExtension of file %s should be preceeded by a dot (.)\n", filename.c_str());
    return filename.compare(L - 3, std::string::npos, extension) == 0 ? 0 : -1;
}

namespace {

// The count vectors live for the whole run.
CountVector allocateCounts(size_t count, const char *message)
{
    CountVector v(static_cast<uint64_t *>(std::calloc(count, sizeof(uint64_t))));
    if (v == nullptr)
        failRun("%s\n", message);
    return v;
}

// What a run printed, for the line that says it could not be printed.
enum class Output { Usage, Summary, Failure };

// Option scan, dispatch and the run proper; returns what the run printed.
Output runSteps(int argc, char **argv, ScanStep scan)
{
    globalArgc = argc;
    globalArgv = argv;
    _helpFlag = _extendedSummaryFlag = _saveFlag = -1;
    _nOptionalArguments = 0;
    find_optionalArgs();

    // "Tarvik -h" is the usage text's own form of call.
    if (argc == 2 && _helpFlag == 0) {
        usage();
        return Output::Usage;
    }
    if (_nOptionalArguments + 2 != argc) {
        std::puts("\nInvalid argument(s)");
        usage();
        failRun();
    }

    RunInput input;
    input.inputName = argv[1];
    input.LASFlag = checkFileExtension(input.inputName, "las");
    if (input.LASFlag != 0 && isLazName(input.inputName))
        input.LASFlag = 0;
    if (input.LASFlag == 0) {
        InputFile file;
        file.name = input.inputName;
        input.LASType = validateInputFile(file);
        if (input.LASType < 1)
            failRun();
        input.files.push_back(std::move(file));
    } else {
        readList(input.inputName, input);
    }

    // Wall-clock time from a monotonic clock: the process clock counts
    // processor time, and a 32-bit tick count wraps within the hour.
    const auto beginTime = std::chrono::steady_clock::now();
    credits();

    const CountVector intensity =
        allocateCounts(65536, "\nFailed to allocate memory for the Intensity Count vector");
    const CountVector returnNumber =
        allocateCounts(10, "\nFailed to allocate memory for the Return Number Count vector");
    const CountVector numberReturns =
        allocateCounts(10, "\nFailed to allocate memory for the Number of Returns Count vector");
    const CountVector classification =
        allocateCounts(256, "\nFailed to allocate memory for the Classification Count vector");
    const CountVector scanAngleRank =
        allocateCounts(256, "\nFailed to allocate memory for the Scan Angle Rank Count vector");
    const CountVector userData =
        allocateCounts(256, "\nFailed to allocate memory for the User Data Count vector");
    const CountVector pointSourceID =
        allocateCounts(65536, "\nFailed to allocate memory for the Point Source ID Count vector");
    const std::unique_ptr<LAS12Header, FreeDeleter> ph12(
        static_cast<LAS12Header *>(std::malloc(sizeof(LAS12Header))));
    if (ph12 == nullptr)
        failRun("\nCannot allocate memory for LAS header\n");
    PointTallies tallies{};
    tallies.IntensityCount = intensity.get();
    tallies.ReturnNumberCount = returnNumber.get();
    tallies.NumberReturnsCount = numberReturns.get();
    tallies.ClassificationCount = classification.get();
    tallies.ScanAngleRankCount = scanAngleRank.get();
    tallies.UserDataCount = userData.get();
    tallies.PointSourceIDCount = pointSourceID.get();

    scan(input, tallies, ph12.get());
    printReport(input, tallies, ph12.get());
    if (_saveFlag == 0)
        saveStatistics(input, tallies);

    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - beginTime;
    std::printf("\nElapsed time %.3f seconds\n", elapsed.count());
    return Output::Summary;
}

} // namespace

int runTarvik(int argc, char **argv) { return runTarvikWith(argc, argv, scanFiles); }

int runTarvikWith(int argc, char **argv, ScanStep scan)
{
    Output printed;
    int status = 0;
    try {
        printed = runSteps(argc, argv, scan);
    } catch (const RunFailed &) {
        printed = Output::Failure;
        status = -1;
    } catch (const std::bad_alloc &) {
        std::printf("\nCannot allocate memory for the run\n");
        printed = Output::Failure;
        status = -1;
    }
    // Output that did not reach its reader (a full disk, a closed pipe, a
    // closed stream) is no success. Standard output cannot carry that news,
    // so it goes to standard error.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout) && !gStdoutWasClosed)
        return status;
    const char *why = gStdoutWasClosed ? "it is closed"
                      : errno != 0     ? std::strerror(errno)
                                       : "write error";
    static const char *const kWhat[] = {"the usage text", "the summary", "the run's message"};
    std::fprintf(stderr, "Tarvik: %s could not be written to standard output: %s\n",
                 kWhat[static_cast<int>(printed)], why);
    std::clearerr(stdout);
    return -1;
}
