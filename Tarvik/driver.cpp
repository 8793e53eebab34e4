// The run driver: the command line, dispatch between one LAS file and a list,
// and the run proper from the banner to the elapsed time.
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

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using CountStorage = std::unique_ptr<Count[], FreeDeleter>;

// The count vectors live for the whole run, zero-filled from the start.
CountStorage allocateCounts(const CountVectorInfo &vector)
{
    CountStorage v(static_cast<Count *>(std::calloc(vector.entries, sizeof(Count))));
    if (v == nullptr)
        failRun("%s\n", vector.allocationFailure);
    return v;
}

// What a run printed, for the line that says it could not be printed.
enum class Output { Usage, Summary, Failure };

// Option scan, dispatch and the run proper; returns what the run printed.
Output runSteps(int argc, char **argv, ScanStep scan)
{
    const std::optional<Options> options = readCommandLine(argc, argv);
    if (!options)
        return Output::Usage;

    RunInput input;
    input.options = *options;
    input.inputName = argv[1];
    input.LASFlag = checkFileExtension(input.inputName, "las");
    if (input.LASFlag != 0 && isLazName(input.inputName))
        input.LASFlag = 0;
    if (input.LASFlag == 0) {
        InputFile file;
        file.name = input.inputName;
        uint64_t chunksToKeep = kChunksKeptPerRun;
        input.LASType = validateInputFile(file, chunksToKeep);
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

    PointTallies tallies{};
    CountStorage counts[std::size(kCountVectors)];
    for (size_t v = 0; v < std::size(kCountVectors); ++v) {
        counts[v] = allocateCounts(kCountVectors[v]);
        tallies.*kCountVectors[v].vector = {counts[v].get(), kCountVectors[v].entries};
    }
    const std::unique_ptr<LAS12Header, FreeDeleter> ph12(
        static_cast<LAS12Header *>(std::malloc(sizeof(LAS12Header))));
    if (ph12 == nullptr)
        failRun("\nCannot allocate memory for LAS header\n");

    scan(input, tallies, ph12.get());
    printReport(input, tallies, ph12.get());
    if (input.options.save)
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
