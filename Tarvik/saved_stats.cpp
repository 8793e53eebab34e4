// The saved statistics file: the figures of the console summary, one keyword
// and one number per line, every units digit in column 30 (33 for the X, Y, Z
// values, 37 for GPS times).
#include "counting.h"
#include "listing.h"
#include "run_failure.h"
#include "tarvik.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void writeFigures(std::FILE *fasc, const RunInput &input, const PointTallies &t)
{
    std::fprintf(fasc, "TotalPoints %18.0f\n", shown(t.ReturnCount));
    std::fprintf(fasc, "XMin %28.2f\n", t.minX);
    std::fprintf(fasc, "XMax %28.2f\n", t.maxX);
    std::fprintf(fasc, "YMin %28.2f\n", t.minY);
    std::fprintf(fasc, "YMax %28.2f\n", t.maxY);
    std::fprintf(fasc, "ZMin %28.2f\n", t.minZ);
    std::fprintf(fasc, "ZMax %28.2f\n", t.maxZ);
    if (las::hasGPSTime(input.LASType)) {
        std::fprintf(fasc, "GPSTimeMin %26.6f\n", t.minGPSTime);
        std::fprintf(fasc, "GPSTimeMax %26.6f\n", t.maxGPSTime);
    } else {
        std::fwrite("GPSTimeMin\n", 1, 11, fasc);
        std::fwrite("GPSTimeMax\n", 1, 11, fasc);
    }
    std::fprintf(fasc, "1stReturns %19.0f\n", shown(t.ReturnNumberCount[1]));
    std::fprintf(fasc, "2ndReturns %19.0f\n", shown(t.ReturnNumberCount[2]));
    std::fprintf(fasc, "3rdReturns %19.0f\n", shown(t.ReturnNumberCount[3]));
    std::fprintf(fasc, "4thReturns %19.0f\n", shown(t.ReturnNumberCount[4]));
    for (size_t n = 5; n < t.ReturnNumberCount.size(); ++n)
        if (t.ReturnNumberCount[n] > 0)
            std::fprintf(fasc, "%zuthReturns %19.0f\n", n, shown(t.ReturnNumberCount[n]));
    for (size_t n = 1; n < t.NumberReturnsCount.size(); ++n)
        if (n <= 4 || t.NumberReturnsCount[n] > 0)
            std::fprintf(fasc, "NumberReturns%zu %15.0f\n", n, shown(t.NumberReturnsCount[n]));
    for (size_t c = 0; c < t.ClassificationCount.size(); ++c)
        if (t.ClassificationCount[c] > 0)
            std::fprintf(fasc, "Class%03zu %21.0f\n", c, shown(t.ClassificationCount[c]));
    // Formats 6-10 keep the classification flags in a byte of their own.
    if (las::layoutOf(input.LASType).flags != 0) {
        static const char *const kFlagLine[kClassificationFlags] = {
            "Synthetic %20.0f\n", "KeyPoint %21.0f\n", "Withheld %21.0f\n", "Overlap %22.0f\n"};
        for (size_t flag = 0; flag < kClassificationFlags; ++flag)
            if (t.ClassificationFlagCount[flag] > 0)
                std::fprintf(fasc, kFlagLine[flag], shown(t.ClassificationFlagCount[flag]));
    }

    if (!input.options.detailed)
        return;
    Listing out(fasc);
    forEachWritten(t.intensityPages, [&](size_t v) {
        if (t.IntensityCount[v] > 0) // "Intensity%05d %15.0f\n"
            out.text("Intensity")
                .number(static_cast<long long>(v), 5, true)
                .text(" ")
                .count(t.IntensityCount[v], 15)
                .line();
    });
    forEachScanAngle(t, input.LASType, [&](int angle, Count count) {
        if (angle < 0) // "ScanAngleRank%04d %12.0f\n"
            out.text("ScanAngleRank").number(angle, 4, true).text(" ").count(count, 12).line();
        else // "ScanAngleRank%03d %13.0f\n"
            out.text("ScanAngleRank").number(angle, 3, true).text(" ").count(count, 13).line();
    });
    for (size_t u = 0; u < t.UserDataCount.size(); ++u)
        if (t.UserDataCount[u] > 0) // "UserData%03d %18.0f\n"
            out.text("UserData")
                .number(static_cast<long long>(u), 3, true)
                .text(" ")
                .count(t.UserDataCount[u], 18)
                .line();
    forEachWritten(t.pointSourcePages, [&](size_t p) {
        if (t.PointSourceIDCount[p] > 0) // "PointSourceID%05d %11.0f\n"
            out.text("PointSourceID")
                .number(static_cast<long long>(p), 5, true)
                .text(" ")
                .count(t.PointSourceIDCount[p], 11)
                .line();
    });
}

// The signals that end a run from outside: Ctrl-C, a scheduler's or a
// shutdown's SIGTERM, a closed terminal's SIGHUP.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary file's name while it exists, for the signal handler (a
// lock-free atomic may be read there).
std::atomic<const char *> gTemporaryName{nullptr};
static_assert(std::atomic<const char *>::is_always_lock_free);

// Removes the temporary file, then ends the process as the signal would have
// (the handler was reset on entry: the signal raised again is delivered with
// its default action when the handler returns). Async-signal-safe.
extern "C" void removeTemporaryAndEnd(int signal)
{
    const char *name = gTemporaryName;
    if (name != nullptr)
        unlink(name);
    raise(signal);
}

// Holds the ending signals back while the temporary file and its name change
// together.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t ending;
        sigemptyset(&ending);
        for (int signal : kEndingSignals)
            sigaddset(&ending, signal);
        pthread_sigmask(SIG_BLOCK, &ending, &before_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t before_;
};

// The temporary file beside the saved one, removed unless it was renamed: on
// every way out of the save, and when a signal ends the run meanwhile. A
// signal whose disposition is not the default (ignored, as nohup ignores
// SIGHUP, or handled by a caller) is left as it is.
class Temporary {
public:
    explicit Temporary(std::string pattern) : name_(std::move(pattern))
    {
        const SignalsHeld held;
        fd_ = mkostemp(name_.data(), O_CLOEXEC);
        if (fd_ < 0) {
            name_.clear();
            return;
        }
        gTemporaryName = name_.c_str();
        struct sigaction ours = {};
        ours.sa_handler = removeTemporaryAndEnd;
        ours.sa_flags = static_cast<int>(SA_RESETHAND);
        sigemptyset(&ours.sa_mask);
        for (size_t k = 0; k < std::size(kEndingSignals); ++k) {
            sigaction(kEndingSignals[k], nullptr, &previous_[k]);
            replaced_[k] = previous_[k].sa_handler == SIG_DFL &&
                           (previous_[k].sa_flags & SA_SIGINFO) == 0 &&
                           sigaction(kEndingSignals[k], &ours, nullptr) == 0;
        }
    }
    ~Temporary()
    {
        const SignalsHeld held;
        if (!name_.empty())
            unlink(name_.c_str());
        forget();
    }
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;

    int fd() const { return fd_; }
    // Renames the file to `final`; 0, or the errno value of the failure.
    int renameTo(const std::string &final)
    {
        const SignalsHeld held;
        if (rename(name_.c_str(), final.c_str()) != 0)
            return errno;
        name_.clear();
        forget();
        return 0;
    }

private:
    // The handlers go back to what they were; a signal held meanwhile then
    // has its usual effect.
    void forget()
    {
        gTemporaryName = nullptr;
        for (size_t k = 0; k < std::size(kEndingSignals); ++k)
            if (replaced_[k])
                sigaction(kEndingSignals[k], &previous_[k], nullptr);
        replaced_.fill(false);
    }

    std::string name_;
    int fd_ = -1;
    struct sigaction previous_[std::size(kEndingSignals)] = {};
    std::array<bool, std::size(kEndingSignals)> replaced_{};
};

} // namespace

void saveStatistics(const RunInput &input, const PointTallies &t)
{
    // The name keeps any directory part: the file lands beside the input.
    const std::string FileOutName =
        input.inputName.substr(0, input.inputName.size() - 4) + "_stats.asc";
    struct stat existing {};
    if (lstat(FileOutName.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))
        failRun("\nCannot open ASCII file %s for writing\n", FileOutName.c_str());

    // Written whole under a name of its own in the same directory, then
    // renamed over the final name: a reader sees the previous file or the new
    // one, never a part; a failed save leaves the previous file as it was; and
    // a link at the name is replaced, never written through.
    const size_t slash = FileOutName.rfind('/');
    Temporary temporary(FileOutName.substr(0, slash == std::string::npos ? 0 : slash + 1) +
                        ".tarvik-stats-XXXXXX");
    const int fd = temporary.fd();
    if (fd < 0)
        failRun("\nCannot open ASCII file %s for writing\n", FileOutName.c_str());
    // mkostemp gives 0600; the saved file gets what a new file gets.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    std::FILE *fasc = fdopen(fd, "w");
    if (fasc == nullptr) {
        close(fd);
        failRun("\nCannot open ASCII file %s for writing\n", FileOutName.c_str());
    }
    writeFigures(fasc, input, t);
    // A full disk shows up at the latest when the buffer is flushed.
    errno = 0;
    const bool written = std::fflush(fasc) == 0 && std::ferror(fasc) == 0 && fsync(fd) == 0;
    int writeError = errno;
    const bool closed = std::fclose(fasc) == 0;
    if (written && !closed)
        writeError = errno;
    if (!written || !closed)
        failRun("\nCannot write ASCII file %s: %s\n", FileOutName.c_str(),
                writeError != 0 ? std::strerror(writeError) : "write error");
    if (const int error = temporary.renameTo(FileOutName); error != 0)
        failRun("\nCannot write ASCII file %s: %s\n", FileOutName.c_str(), std::strerror(error));
}
