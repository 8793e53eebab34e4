// The point scan: every record of every input file is read once and counted
// into the tallies. Files are read in turn. The records of a LAS file are read
// in blocks that all the run's threads read and count at once, so that the
// scan costs little more than the machine's own reading of the bytes; the
// chunks of a LAZ file are decoded by all the threads at once. Memory stays
// fixed whatever the file size: a block, a counter and a decoder per thread.
#include "counting.h"
#include "tarvik.h"
#include "worker_pool.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A block stays in a core's cache while it is counted.
constexpr size_t kBlockBytes = size_t{256} << 10;
// Chunks of a LAZ file handed out at once: enough to keep every thread busy
// to the end of a batch, few enough that the chunk table is read in pieces.
constexpr size_t kChunksPerWorker = 16;

std::string formatted(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0)
        return {};
    if (static_cast<size_t>(n) < sizeof small)
        return small;
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_start(args, format);
    std::vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    big.resize(static_cast<size_t>(n));
    return big;
}

std::string changedSinceValidation(const std::string &name, const char *what)
{
    return formatted("\nFile %s changed after it was validated (%s); no summary is given\n",
                     name.c_str(), what);
}

// What a worker found wrong, and where: of several, the run reports the one
// that a point-by-point scan would have met first.
struct Failure {
    uint64_t at = UINT64_MAX;
    std::string message;
    void note(uint64_t position, std::string text)
    {
        if (position < at) {
            at = position;
            message = std::move(text);
        }
    }
};

struct Worker {
    RecordCounter counter;
    std::unique_ptr<unsigned char[], FreeDeleter> block;
    Failure failure;
    std::unique_ptr<laz::ChunkDecoder> decoder; // made for the first LAZ file

    Worker(int16_t LASType, bool detailed, const std::string &name)
        : counter(LASType, detailed, name),
          block(static_cast<unsigned char *>(std::malloc(kBlockBytes)))
    {
        if (block == nullptr)
            failRun("Failed to allocate memory for file %s\n", name.c_str());
    }
};

// The file being scanned.
struct OpenFile {
    const InputFile *file;
    uint32_t index; // its place in the input
    int fd;
    uint64_t offset;  // of the first point record
    uint64_t records;
    size_t recordSize;
    size_t perBlock;  // records
};

// Records counted from a file that was cut, rewritten or replaced meanwhile
// would give figures of no file at all: every block is followed by a look at
// the file's size, times and identity.
bool unchanged(const OpenFile &f)
{
    struct stat st {};
    return fstat(f.fd, &st) == 0 && stampOf(st) == f.file->stamp;
}

std::string undecodable(const std::string &name, const std::string &fault)
{
    return formatted("\nLAZ file %s cannot be decoded (%s); no summary is given\n", name.c_str(),
                     fault.c_str());
}

// Decodes one chunk of a LAZ file into the worker's block, a block at a time,
// and counts the records; `firstPoint` is the chunk's first record in the file.
void countChunk(const OpenFile &f, const laz::Chunk &chunk, uint64_t firstPoint, Worker &w)
{
    const uint64_t position = pointPosition(f.index, firstPoint);
    if (w.decoder == nullptr)
        w.decoder = std::make_unique<laz::ChunkDecoder>();
    laz::ChunkDecoder &decoder = *w.decoder;
    if (!decoder.begin(f.fd, f.file->vlr, chunk))
        return w.failure.note(position, undecodable(f.file->name, decoder.fault()));
    uint64_t done = 0;
    for (size_t n; (n = decoder.decode(w.block.get(), f.perBlock)) > 0; done += n) {
        if (!decoder.fault().empty())
            break;
        w.counter.count(w.block.get(), n, pointPosition(f.index, firstPoint + done));
    }
    if (!decoder.fault().empty())
        return w.failure.note(position, undecodable(f.file->name, decoder.fault()));
    if (!unchanged(f))
        w.failure.note(position, changedSinceValidation(f.file->name, "it changed while it was read"));
}

void countBlock(const OpenFile &f, size_t unit, Worker &w)
{
    const uint64_t first = uint64_t{unit} * f.perBlock;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(f.perBlock, f.records - first));
    const uint64_t position = pointPosition(f.index, first);
    const size_t bytes = n * f.recordSize;
    const auto offset = static_cast<off_t>(f.offset + first * f.recordSize);
    for (size_t got = 0; got < bytes;) {
        const ssize_t r = pread(f.fd, w.block.get() + got, bytes - got, offset + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return w.failure.note(position, formatted("\nCannot read binary file %s: %s\n",
                                                      f.file->name.c_str(), std::strerror(errno)));
        if (r == 0)
            return w.failure.note(position, changedSinceValidation(f.file->name,
                                                                   "it was cut short while it was read"));
        got += static_cast<size_t>(r);
    }
    w.counter.count(w.block.get(), n, position);
    if (!unchanged(f))
        w.failure.note(position, changedSinceValidation(f.file->name, "it changed while it was read"));
}

} // namespace

void scanFiles(const RunInput &input, PointTallies &t, LAS12Header *ph12)
{
    t.maxX = t.maxY = t.maxZ = -1e11;
    t.minX = t.minY = t.minZ = 1e11;
    t.ReturnCount = 0;

    const int16_t LASType = input.LASType;
    const bool detailed = _extendedSummaryFlag == 0;
    const int LASCount = static_cast<int>(input.files.size());
    const size_t recordSize = las::recordSize(LASType);

    WorkerPool pool(usableCores());
    std::vector<std::unique_ptr<Worker>> workers;
    for (size_t w = 0; w < pool.size(); ++w)
        workers.push_back(std::make_unique<Worker>(LASType, detailed, input.files.front().name));
    std::mutex foldLock;

    int opened = 0;
    for (const InputFile &file : input.files) {
        // Without waiting: a FIFO put in the file's place has no writer.
        const Descriptor fd(open(file.name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (fd.fd < 0)
            failRun("\nCannot open binary file %s for reading\n\n", file.name.c_str());
        ++opened;
        std::printf("\rProcessing file %s (%d / %d)%20s", file.name.c_str(), opened, LASCount, " ");
        std::fflush(stdout);

        struct stat st {};
        if (fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode))
            failRun("%s", changedSinceValidation(file.name, "it is no longer a regular file").c_str());
        if (!(stampOf(st) == file.stamp))
            failRun("%s", changedSinceValidation(file.name, "it is not the file that was validated")
                              .c_str());
        if (pread(fd.fd, ph12, sizeof *ph12, 0) != static_cast<ssize_t>(sizeof *ph12) ||
            !headerMatchesType(*ph12, LASType, file.compressed))
            failRun("%s", changedSinceValidation(file.name, "its header differs").c_str());
        // The count is unsigned 32-bit: up to 4294967295 records, all read.
        const OpenFile f{&file,
                         static_cast<uint32_t>(opened - 1),
                         fd.fd,
                         ph12->OffsetToData,
                         ph12->NumberOfPointReturns,
                         recordSize,
                         kBlockBytes / recordSize};
        if (!file.compressed &&
            static_cast<uint64_t>(st.st_size) < f.offset + f.records * recordSize)
            failRun("%s", changedSinceValidation(file.name, "it ends before its last point record")
                              .c_str());

        // A NaN bound compares false and leaves the running value as it was.
        if (ph12->MaxX > t.maxX) t.maxX = ph12->MaxX;
        if (ph12->MinX < t.minX) t.minX = ph12->MinX;
        if (ph12->MaxY > t.maxY) t.maxY = ph12->MaxY;
        if (ph12->MinY < t.minY) t.minY = ph12->MinY;
        if (ph12->MaxZ > t.maxZ) t.maxZ = ph12->MaxZ;
        if (ph12->MinZ < t.minZ) t.minZ = ph12->MinZ;

        const auto foldIfDue = [&](Worker &worker) {
            if (worker.counter.pending() >= RecordCounter::kFoldEvery) {
                const std::lock_guard lock(foldLock);
                worker.counter.foldInto(t);
            }
        };
        const auto stopOnFailure = [&] {
            Failure first;
            for (const auto &worker : workers)
                first.note(worker->failure.at, worker->failure.message);
            if (first.at != UINT64_MAX)
                failRun("%s", first.message.c_str());
        };
        if (!file.compressed) {
            const size_t blocks = static_cast<size_t>((f.records + f.perBlock - 1) / f.perBlock);
            pool.run(blocks, [&](size_t unit, size_t w) {
                foldIfDue(*workers[w]);
                countBlock(f, unit, *workers[w]);
            });
            stopOnFailure();
            continue;
        }

        laz::ChunkTable table;
        if (!table.open(fd.fd, *ph12, static_cast<uint64_t>(st.st_size), file.vlr))
            failRun("%s", undecodable(file.name, table.fault()).c_str());
        std::vector<laz::Chunk> chunks(kChunksPerWorker * pool.size());
        std::vector<uint64_t> firstPoints(chunks.size());
        uint64_t points = 0;
        for (size_t n; (n = table.next(chunks)) > 0;) {
            for (size_t k = 0; k < n; ++k) {
                firstPoints[k] = points;
                points += chunks[k].points;
            }
            pool.run(n, [&](size_t unit, size_t w) {
                foldIfDue(*workers[w]);
                countChunk(f, chunks[unit], firstPoints[unit], *workers[w]);
            });
            stopOnFailure();
        }
        if (!table.fault().empty())
            failRun("%s", undecodable(file.name, table.fault()).c_str());
        // The report shows the format without the compression bit.
        ph12->PointDataFormatID &= kFormatBits;
    }

    GpsExtremes gps = kNoGpsTime;
    for (const auto &worker : workers) {
        worker->counter.foldInto(t);
        combine(gps, worker->counter.gps());
    }
    t.minGPSTime = gps.min;
    t.maxGPSTime = gps.max;
}
