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

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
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
    template <typename T> void operator()(const T &value)
    {
        const auto *p = reinterpret_cast<const unsigned char *>(&value);
        bytes.insert(bytes.end(), p, p + sizeof value);
    }
    void operator()(const std::string &text)
    {
        (*this)(static_cast<uint64_t>(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
    }
    template <typename T, typename Each> void each(const std::vector<T> &items, Each each)
    {
        (*this)(static_cast<uint64_t>(items.size()));
        for (const T &item : items)
            each(item);
    }
    std::vector<unsigned char> bytes;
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
// Never ends early on a fault: every process must reach the collective steps.
void scanShare(const RunInput &input, Outcome &out, PointTallies *bounds, LAS12Header *last)
{
    out.counts.assign(kCountWords, 0);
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
            ScanFile f;
            if (!scanner.open(k, f) || !scanner.check(f))
                break;
            if (gRank == kRoot) {
                *last = f.header;
                mergeHeaderBounds(*bounds, f.header);
            }
            for (; next < spans.size() && spans[next].file == k; ++next)
                scanner.count(f, spans[next].begin, spans[next].end);
        }
        out.failure = scanner.failure();
        if (!out.failure.found()) {
            out.gps = scanner.finish();
            out.counts[0] = local.ReturnCount;
            std::copy(storage.begin(), storage.end(), out.counts.begin() + 1);
        }
    } catch (const std::bad_alloc &) {
        out.failure.note(pointPosition(0, 0), "\nCannot allocate memory for the run\n", true);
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

    Outcome out;
    scanShare(input, out, &t, ph12);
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
    Outcome out;
    scanShare(input, out, nullptr, nullptr);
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
