// The multi-process driver of TarvikMPI: one Tarvik run spread over the
// processes of an MPI job, printing exactly what one process prints.
//
// Process 0 does everything that prints: the option scan, the validation,
// the banner, the report, the saved file. It sends the validated input to
// the others; the input's point data, the bytes of every file one after the
// other, is cut into as many equal shares as there are processes, and each
// process counts the records (LAS) or the chunks (LAZ) that begin in its
// share, with all its threads. Process 0 also opens and checks every file in
// turn, for the header bounds and the faults a single scan meets. Counts are
// summed exactly; GPS extremes and faults carry the position where they were
// met and are merged by it, so the figures, the messages and the status are
// those of one process. Every process takes part in every collective step,
// whatever it met, so that no fault leaves one waiting.
#include "mpi_driver.h"

#include "run_failure.h"
#include "scan.h"
#include "tarvik.h"

#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <new>
#include <thread>
#include <type_traits>
#include <unistd.h>

namespace {

int gRank = 0;
int gProcesses = 1;
bool gInputSent = false;

constexpr int kRoot = 0;

// ---- The validated input, as bytes ----------------------------------------

class Packer {
public:
    template <typename T> void operator()(const T &value) { put(&value, sizeof value); }
    void operator()(const std::string &text)
    {
        (*this)(static_cast<uint64_t>(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
    }
    // Plain numbers in one piece: a chunk table may list a million.
    template <typename T>
    requires std::is_arithmetic_v<T>
    void operator()(const std::vector<T> &values)
    {
        (*this)(static_cast<uint64_t>(values.size()));
        put(values.data(), values.size() * sizeof(T));
    }
    template <typename T, typename Each> void each(const std::vector<T> &items, Each each)
    {
        (*this)(static_cast<uint64_t>(items.size()));
        for (const T &item : items)
            each(item);
    }
    std::vector<unsigned char> bytes;

private:
    // Not vector::insert, in which GCC 12 sees an overflow that is not there.
    void put(const void *from, size_t n)
    {
        const size_t at = bytes.size();
        bytes.resize(at + n);
        if (n > 0)
            std::memcpy(bytes.data() + at, from, n);
    }
};

class Unpacker {
public:
    explicit Unpacker(const std::vector<unsigned char> &b) : bytes_(b) {}
    template <typename T> void operator()(T &value)
    {
        std::memcpy(&value, take(sizeof value), sizeof value);
    }
    void operator()(std::string &text)
    {
        uint64_t size = 0;
        (*this)(size);
        text.assign(reinterpret_cast<const char *>(take(size)), size);
    }
    template <typename T>
    requires std::is_arithmetic_v<T>
    void operator()(std::vector<T> &values)
    {
        uint64_t size = 0;
        (*this)(size);
        values.resize(size);
        if (size > 0)
            std::memcpy(values.data(), take(size * sizeof(T)), size * sizeof(T));
    }
    template <typename T, typename Each> void each(std::vector<T> &items, Each each)
    {
        uint64_t size = 0;
        (*this)(size);
        items.resize(size);
        for (T &item : items)
            each(item);
    }

private:
    const unsigned char *take(size_t n)
    {
        const unsigned char *p = bytes_.data() + at_;
        at_ += n;
        return p;
    }
    const std::vector<unsigned char> &bytes_;
    size_t at_ = 0;
};

// The fields of the run, listed once for both directions so that packing and
// unpacking cannot drift apart.
template <typename Io, typename Input> void transfer(Io &io, Input &input)
{
    io(input.options);
    io(input.LASFlag);
    io(input.LASType);
    io(input.inputName);
    io.each(input.files, [&io](auto &f) {
        io(f.name);
        io(f.stamp);
        io(f.compressed);
        io(f.recordLength);
        io(f.dataBegin);
        io(f.dataEnd);
        auto &v = f.vlr;
        io(v.compressor);
        io(v.coder);
        io(v.versionMajor);
        io(v.versionMinor);
        io(v.revision);
        io(v.options);
        io(v.chunkSize);
        io.each(v.items, [&io](auto &item) { io(item); });
        io(v.coding);
        // The chunk table as process 0 read it: no process reads it again.
        auto &c = f.chunks;
        io(c.begin);
        io(c.end);
        io(c.count);
        io(c.points);
        io(c.chunkSize);
        io(c.kept);
        io(c.bytes);
        io(c.sizes);
    });
}

std::vector<unsigned char> pack(const RunInput &input)
{
    Packer p;
    transfer(p, input);
    return std::move(p.bytes);
}

RunInput unpack(const std::vector<unsigned char> &bytes)
{
    Unpacker u(bytes);
    RunInput input;
    transfer(u, input);
    return input;
}

enum Order : int { kStop = 0, kScan = 1 };

void sendOrder(Order order, const std::vector<unsigned char> &bytes = {})
{
    int message[2] = {order, static_cast<int>(bytes.size())};
    MPI_Bcast(message, 2, MPI_INT, kRoot, MPI_COMM_WORLD);
    if (order == kScan)
        MPI_Bcast(const_cast<unsigned char *>(bytes.data()), message[1], MPI_BYTE, kRoot,
                  MPI_COMM_WORLD);
}

// ---- Shares of the point data ---------------------------------------------

struct Span {
    uint32_t file;
    uint64_t begin, end; // bytes of the file
};

// The bytes of all files' point data, one after the other, in equal shares.
std::vector<Span> shareOf(const RunInput &input, int process, int processes)
{
    uint64_t total = 0;
    for (const InputFile &f : input.files)
        total += f.dataEnd - f.dataBegin;
    // total * p / processes, without overflow.
    const auto cut = [&](int p) {
        const auto n = static_cast<uint64_t>(processes), k = static_cast<uint64_t>(p);
        return total / n * k + total % n * k / n;
    };
    const uint64_t from = cut(process), to = cut(process + 1);
    std::vector<Span> spans;
    uint64_t base = 0;
    for (uint32_t k = 0; k < input.files.size(); ++k) {
        const InputFile &f = input.files[k];
        const uint64_t bytes = f.dataEnd - f.dataBegin;
        const uint64_t begin = std::max(from, base), end = std::min(to, base + bytes);
        if (begin < end)
            spans.push_back({k, f.dataBegin + (begin - base), f.dataBegin + (end - base)});
        base += bytes;
    }
    return spans;
}

// ---- A process that stops -------------------------------------------------
//
// A process that is stopped (SIGSTOP, a debugger, a frozen node) rather than
// dead is not seen by the launcher, and the collective steps would wait for it
// for ever. So each process counts its share in pieces and, between them,
// tells process 0 that it goes on; then that it is done, and how long its
// share took. Process 0, once its own share is done, waits for the others and
// ends the job when one of them has shown no progress for
// max(kLeastSilence, kSilenceFactor x the longest time a finished share took).

using Clock = std::chrono::steady_clock;

enum Tag : int { kProgressTag = 1, kDoneTag = 2 };

// A piece of a share: a few milliseconds of LAS records, under a second of
// LAZ chunks on one core.
constexpr uint64_t kPieceBytes = uint64_t{16} << 20;
// At most one report a second, whatever the pieces take.
constexpr auto kReportEvery = std::chrono::seconds(1);
// A live process reports after its pieces; the bound leaves room for a
// machine far slower than the others (throttled, swapping) and for a LAZ
// chunk that takes long on its own.
constexpr double kLeastSilence = 60;
constexpr double kSilenceFactor = 10;

// What a process other than 0 sends: a report now and then (never waiting
// for process 0 to take it), then the seconds its share took.
class Reporter {
public:
    void progress()
    {
        const Clock::time_point now = Clock::now();
        if (now - last_ < kReportEvery)
            return;
        int sent = 1;
        if (pending_ != MPI_REQUEST_NULL)
            MPI_Test(&pending_, &sent, MPI_STATUS_IGNORE);
        if (!sent)
            return;
        MPI_Isend(&value_, 1, MPI_DOUBLE, kRoot, kProgressTag, MPI_COMM_WORLD, &pending_);
        last_ = now;
    }
    void done(double seconds)
    {
        MPI_Wait(&pending_, MPI_STATUS_IGNORE);
        value_ = seconds;
        MPI_Send(&value_, 1, MPI_DOUBLE, kRoot, kDoneTag, MPI_COMM_WORLD);
    }

private:
    MPI_Request pending_ = MPI_REQUEST_NULL;
    Clock::time_point last_ = Clock::now();
    double value_ = 0;
};

// Process 0's view of the others: when each was last heard from, and whether
// it is done.
class Watch {
public:
    explicit Watch(Clock::time_point start)
        : heard_(static_cast<size_t>(gProcesses), start),
          done_(static_cast<size_t>(gProcesses), false), left_(gProcesses - 1)
    {
    }
    // Takes the reports that have come; also while process 0 counts its own
    // share, so that they do not pile up.
    void take()
    {
        for (;;) {
            int waiting = 0;
            MPI_Status status;
            MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &waiting, &status);
            if (!waiting)
                return;
            double value = 0;
            MPI_Recv(&value, 1, MPI_DOUBLE, status.MPI_SOURCE, status.MPI_TAG, MPI_COMM_WORLD,
                     MPI_STATUS_IGNORE);
            const auto from = static_cast<size_t>(status.MPI_SOURCE);
            heard_[from] = Clock::now();
            if (status.MPI_TAG == kDoneTag && !done_[from]) {
                done_[from] = true;
                --left_;
                slowest_ = std::max(slowest_, value);
            }
        }
    }
    // Returns once every process is done; ends the job if one stopped.
    void awaitTheOthers(double ownSeconds)
    {
        slowest_ = std::max(slowest_, ownSeconds);
        for (take(); left_ > 0; take()) {
            const double bound = std::max(kLeastSilence, kSilenceFactor * slowest_);
            const Clock::time_point now = Clock::now();
            for (size_t p = 1; p < done_.size(); ++p)
                if (!done_[p] && std::chrono::duration<double>(now - heard_[p]).count() > bound)
                    endTheJob(static_cast<int>(p), bound);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    [[noreturn]] static void endTheJob(int process, double bound)
    {
        std::printf(
            "\nProcess %d of %d stopped answering (no progress for %.0f seconds); no "
            "summary is given\n",
            process, gProcesses, bound);
        std::fflush(stdout);
        // The launcher ends every process, the stopped one too.
        MPI_Abort(MPI_COMM_WORLD, 255);
        std::_Exit(255);
    }

    std::vector<Clock::time_point> heard_;
    std::vector<bool> done_;
    int left_;
    double slowest_ = 0;
};

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- What each process found ----------------------------------------------

// The point total and every count vector in one buffer, for the sum.
constexpr size_t kCountWords = 1 + allCountEntries();
static_assert(std::is_same_v<Count, uint64_t>, "counts are summed as MPI_UINT64_T");

struct Found {
    GpsExtremes gps;
    PointPosition failureAt;
    int32_t beforeProgress;
    int32_t messageBytes;
};

struct Outcome {
    std::vector<Count> counts; // kCountWords, summed on process 0
    GpsExtremes gps = kNoGpsTime;
    ScanFailure failure;
};

// Counts this process's share; process 0 also opens and checks every file in
// order, merging the header bounds into `bounds` and keeping the last header.
// `between` runs after each piece of the share. Never ends early on a fault:
// every process must reach the collective steps.
void scanShare(const RunInput &input, Outcome &out, PointTallies *bounds, LAS12Header *last,
               const std::function<void()> &between)
{
    out.counts.assign(kCountWords, 0);
    // The file being scanned, for a memory shortage: a one-process scan meets
    // it there, after that file's progress line.
    uint32_t reached = UINT32_MAX;
    try {
        std::vector<Count> storage(kCountWords - 1, 0);
        PointTallies local{};
        Count *at = storage.data();
        for (const CountVectorInfo &v : kCountVectors) {
            local.*v.vector = {at, v.entries};
            at += v.entries;
        }
        // Device numbers are each machine's own.
        Scanner scanner(input, local, gRank == kRoot);
        const std::vector<Span> spans = shareOf(input, gRank, gProcesses);
        size_t next = 0;
        for (uint32_t k = 0; k < input.files.size() && !scanner.failure().found(); ++k) {
            const bool mine = next < spans.size() && spans[next].file == k;
            if (gRank != kRoot && !mine)
                continue;
            reached = k;
            ScanFile f;
            if (!scanner.open(k, f) || !scanner.check(f))
                break;
            if (gRank == kRoot) {
                *last = f.header;
                mergeHeaderBounds(*bounds, f.header);
            }
            for (; next < spans.size() && spans[next].file == k; ++next) {
                const Span &span = spans[next];
                for (uint64_t piece = span.begin; piece < span.end && !scanner.failure().found();
                     piece += kPieceBytes) {
                    scanner.count(f, piece, std::min(span.end, piece + kPieceBytes));
                    between();
                }
            }
        }
        out.failure = scanner.failure();
        if (!out.failure.found()) {
            out.gps = scanner.finish();
            out.counts[0] = local.ReturnCount;
            std::copy(storage.begin(), storage.end(), out.counts.begin() + 1);
        }
    } catch (const std::bad_alloc &) {
        const char *message = "\nCannot allocate memory for the run\n";
        if (reached == UINT32_MAX)
            out.failure.note(pointPosition(0, 0), message, true);
        else
            out.failure.note(pointPosition(reached, 0), message);
    }
}

// Sums the counts on process 0 and gathers every process's extremes and
// first fault there; every process calls it.
void combineOnRoot(Outcome &out)
{
    MPI_Reduce(gRank == kRoot ? MPI_IN_PLACE : out.counts.data(), out.counts.data(),
               static_cast<int>(kCountWords), MPI_UINT64_T, MPI_SUM, kRoot, MPI_COMM_WORLD);

    const Found mine{out.gps, out.failure.at, out.failure.beforeProgress ? 1 : 0,
                     static_cast<int32_t>(out.failure.message.size())};
    std::vector<Found> all(gRank == kRoot ? static_cast<size_t>(gProcesses) : 0);
    MPI_Gather(&mine, sizeof mine, MPI_BYTE, all.data(), sizeof mine, MPI_BYTE, kRoot,
               MPI_COMM_WORLD);
    std::vector<int> sizes, offsets;
    std::string messages;
    if (gRank == kRoot) {
        int total = 0;
        for (const Found &f : all) {
            sizes.push_back(f.messageBytes);
            offsets.push_back(total);
            total += f.messageBytes;
        }
        messages.resize(static_cast<size_t>(total));
    }
    MPI_Gatherv(out.failure.message.data(), mine.messageBytes, MPI_CHAR, messages.data(),
                sizes.data(), offsets.data(), MPI_CHAR, kRoot, MPI_COMM_WORLD);
    if (gRank != kRoot)
        return;
    for (size_t p = 0; p < all.size(); ++p) {
        combine(out.gps, all[p].gps);
        out.failure.note(
            all[p].failureAt,
            messages.substr(static_cast<size_t>(offsets[p]), static_cast<size_t>(sizes[p])),
            all[p].beforeProgress != 0);
    }
}

// Process 0's scan step of the run: what scanFiles does in one process.
void distributedScan(const RunInput &input, PointTallies &t, LAS12Header *ph12)
{
    sendOrder(kScan, pack(input));
    gInputSent = true;
    const Clock::time_point start = Clock::now();
    Watch watch(start);

    Outcome out;
    scanShare(input, out, &t, ph12, [&] { watch.take(); });
    watch.awaitTheOthers(secondsSince(start));
    combineOnRoot(out);

    // The progress lines a single scan prints, up to the file that failed.
    const ScanFailure &failure = out.failure;
    const auto files = static_cast<uint32_t>(input.files.size());
    const uint32_t upTo = failure.found() ? failure.at.file : files;
    for (uint32_t k = 0; k < upTo; ++k)
        printProgress(input, k);
    if (failure.found()) {
        if (!failure.beforeProgress)
            printProgress(input, upTo);
        failRun("%s", failure.message.c_str());
    }

    t.ReturnCount = out.counts[0];
    const Count *from = out.counts.data() + 1;
    for (const CountVectorInfo &v : kCountVectors) {
        const std::span<Count> counts = t.*v.vector;
        for (size_t k = 0; k < v.entries; ++k, ++from)
            if (*from != 0) {
                counts[k] = *from;
                if (v.pages != nullptr)
                    markWritten(t.*v.pages, k);
            }
    }
    t.minGPSTime = out.gps.min;
    t.maxGPSTime = out.gps.max;
}

// The other processes: a share of the scan when process 0 sends the input.
void helpWithTheScan()
{
    int message[2] = {kStop, 0};
    MPI_Bcast(message, 2, MPI_INT, kRoot, MPI_COMM_WORLD);
    if (message[0] != kScan)
        return;
    std::vector<unsigned char> bytes(static_cast<size_t>(message[1]));
    MPI_Bcast(bytes.data(), message[1], MPI_BYTE, kRoot, MPI_COMM_WORLD);
    const RunInput input = unpack(bytes);
    const Clock::time_point start = Clock::now();
    Reporter reporter;
    Outcome out;
    scanShare(input, out, nullptr, nullptr, [&] { reporter.progress(); });
    reporter.done(secondsSince(start));
    combineOnRoot(out);
}

} // namespace

int runTarvikMPI(int argc, char **argv)
{
    // Before MPI opens its own descriptors: one of them (a pipe, a socket)
    // would otherwise take a closed standard output's place and receive the
    // summary.
    prepareProcess();
    MPI_Init(&argc, &argv);
    MPI_Comm_rank(MPI_COMM_WORLD, &gRank);
    MPI_Comm_size(MPI_COMM_WORLD, &gProcesses);

    int status = 0;
    if (gRank == kRoot) {
        status = runTarvikWith(argc, argv, distributedScan);
        // A run that ended before its scan: the others have nothing to do.
        if (!gInputSent)
            sendOrder(kStop);
    } else {
        // Only process 0 writes to standard output.
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, 1);
            close(null);
        }
        helpWithTheScan();
    }
    MPI_Finalize();
    // The job's status is process 0's: mpirun and srun end with the first
    // non-zero status, and one from another process could cut short what
    // process 0 still has to write.
    return status;
}
