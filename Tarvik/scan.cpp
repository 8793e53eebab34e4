// The point scan: every record of every input file is read once and counted
// into the tallies. Files are read in turn. The records of a LAS file are read
// in blocks that all the run's threads read and count at once, so that the
// scan costs little more than the machine's own reading of the bytes; the
// chunks of a LAZ file are decoded by all the threads at once. Memory stays
// fixed whatever the file size: a block, a counter and a decoder per thread.
#include "scan.h"

#include "formatted.h"
#include "huge_memory.h"
#include "run_failure.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Chunks of a LAZ file handed out at once: enough to keep every thread busy
// to the end of a batch, few enough that the chunk table is read in pieces.
constexpr size_t kChunksPerWorker = 16;

using korvane::formatted;

std::string changedSinceValidation(const std::string &name, const char *what)
{
    return formatted("\nFile %s changed after it was validated (%s); no summary is given\n",
                     name.c_str(), what);
}

std::string undecodable(const std::string &name, const std::string &fault)
{
    return formatted("\nLAZ file %s cannot be decoded (%s); no summary is given\n", name.c_str(),
                     fault.c_str());
}

} // namespace

void ScanFailure::note(PointPosition position, std::string text, bool before)
{
    if (position < at) {
        at = position;
        message = std::move(text);
        beforeProgress = before;
    }
}

// A worker's counter lanes and its block, in one mapping.
struct Scanner::Worker {
    HugeMemory memory;
    RecordCounter counter;
    unsigned char *block;
    std::unique_ptr<laz::ChunkDecoder> decoder; // made for the first LAZ file
    ScanFailure failure;

    Worker(int16_t LASType, bool detailed)
        : memory(kWorkerBytes),
          counter(LASType, detailed, reinterpret_cast<uint32_t *>(memory.data())),
          block(memory.data() == nullptr ? nullptr : memory.data() + RecordCounter::kLaneBytes)
    {
    }
};

Scanner::Scanner(const RunInput &input, PointTallies &into, bool compareDevice)
    : input_(input), compareDevice_(compareDevice), pool_(usableCores()), into_(into)
{
    for (size_t w = 0; w < pool_.size() && !failure_.found(); ++w) {
        workers_.push_back(std::make_unique<Worker>(input.LASType, input.options.detailed));
        // Before the first file is opened: no progress line.
        if (workers_.back()->block == nullptr)
            failure_.note(pointPosition(0, 0),
                          formatted("Failed to allocate memory for file %s\n",
                                    input.files.front().name.c_str()),
                          true);
    }
}

Scanner::~Scanner() = default;

bool Scanner::open(uint32_t index, ScanFile &f)
{
    const InputFile &file = input_.files[index];
    f.file = &file;
    f.index = index;
    // Without waiting: a FIFO put in the file's place has no writer.
    f.fd.reset(korvane::openFile(file.name.c_str(), O_RDONLY));
    if (f.fd.valid())
        return true;
    failure_.note(pointPosition(index, 0),
                  formatted("\nCannot open binary file %s for reading\n\n", file.name.c_str()),
                  true);
    return false;
}

bool Scanner::check(ScanFile &f)
{
    const InputFile &file = *f.file;
    const PointPosition position = pointPosition(f.index, 0);
    auto changed = [&](const char *what) {
        failure_.note(position, changedSinceValidation(file.name, what));
        return false;
    };
    struct stat st = {};
    if (fstat(f.fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return changed("it is no longer a regular file");
    if (!korvane::sameFile(korvane::stampOf(st), file.stamp, compareDevice_))
        return changed("it is not the file that was validated");
    if (korvane::readFully(f.fd.get(), &f.header, sizeof f.header, 0) !=
            static_cast<ssize_t>(sizeof f.header) ||
        !headerMatchesType(f.header, input_.LASType, file.recordLength, file.compressed))
        return changed("its header differs");
    f.size = st.st_size;
    if (!file.compressed && static_cast<uint64_t>(st.st_size) < file.dataEnd)
        return changed("it ends before its last point record");
    // The report shows the format without the compression bit.
    f.header.PointDataFormatID &= kFormatBits;
    return true;
}

namespace {

// Records counted from a file that was cut, rewritten or replaced meanwhile
// would give figures of no file at all: every block or chunk is followed by a
// look at the file's size, times and identity.
bool unchanged(const ScanFile &f, bool compareDevice)
{
    struct stat st = {};
    return fstat(f.fd.get(), &st) == 0 &&
           korvane::sameFile(korvane::stampOf(st), f.file->stamp, compareDevice);
}

} // namespace

void Scanner::foldIfDue(Worker &w)
{
    if (w.counter.pending() < RecordCounter::kFoldEvery)
        return;
    const std::lock_guard lock(foldLock_);
    w.counter.foldInto(into_);
}

void Scanner::collectFailures()
{
    for (const auto &worker : workers_)
        failure_.note(worker->failure);
}

void Scanner::countRecords(const ScanFile &f, uint64_t begin, uint64_t end)
{
    const InputFile &file = *f.file;
    // The file's own record length: its format's fields and any extra bytes.
    const size_t recordSize = file.recordLength;
    const size_t perBlock = kBlockBytes / recordSize;
    // A record belongs to the span in which its first byte lies.
    const uint64_t first = (begin - file.dataBegin + recordSize - 1) / recordSize;
    const uint64_t last = (end - file.dataBegin + recordSize - 1) / recordSize;
    if (last <= first)
        return;
    const size_t blocks = static_cast<size_t>((last - first + perBlock - 1) / perBlock);
    pool_.run(blocks, [&](size_t unit, size_t index) {
        Worker &w = *workers_[index];
        foldIfDue(w);
        const uint64_t record = first + uint64_t{unit} * perBlock;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(perBlock, last - record));
        const PointPosition position = pointPosition(f.index, record);
        const size_t bytes = n * recordSize;
        const auto offset = static_cast<off_t>(file.dataBegin + record * recordSize);
        const ssize_t got = korvane::readFully(f.fd.get(), w.block, bytes, offset);
        if (got < 0)
            return w.failure.note(position, formatted("\nCannot read binary file %s: %s\n",
                                                      file.name.c_str(), std::strerror(errno)));
        if (static_cast<size_t>(got) < bytes)
            return w.failure.note(
                position, changedSinceValidation(file.name, "it was cut short while it was read"));
        w.counter.count(w.block, n, recordSize, position);
        if (!unchanged(f, compareDevice_))
            w.failure.note(position,
                           changedSinceValidation(file.name, "it changed while it was read"));
    });
    collectFailures();
}

void Scanner::countChunks(const ScanFile &f, uint64_t begin, uint64_t end)
{
    const InputFile &file = *f.file;
    // The chunks as validation read them; only a table too long to keep is
    // read from the file again.
    laz::ChunkTable table;
    if (!table.open(f.fd.get(), f.header, static_cast<uint64_t>(f.size), file.vlr, &file.chunks)) {
        failure_.note(pointPosition(f.index, 0), undecodable(file.name, table.fault()));
        return;
    }
    std::vector<laz::Chunk> chunks(kChunksPerWorker * pool_.size());
    std::vector<uint64_t> firstPoints(chunks.size());
    uint64_t points = 0;
    for (size_t n; (n = table.next(chunks)) > 0;) {
        // The chunks of this span: those that start in it.
        size_t from = 0, to = 0;
        for (size_t k = 0; k < n; ++k) {
            firstPoints[k] = points;
            points += chunks[k].points;
            if (chunks[k].offset < begin)
                from = k + 1;
            if (chunks[k].offset < end)
                to = k + 1;
        }
        pool_.run(to > from ? to - from : 0, [&](size_t unit, size_t index) {
            Worker &w = *workers_[index];
            foldIfDue(w);
            const laz::Chunk &chunk = chunks[from + unit];
            const uint64_t firstPoint = firstPoints[from + unit];
            const PointPosition position = pointPosition(f.index, firstPoint);
            if (w.decoder == nullptr)
                w.decoder = std::make_unique<laz::ChunkDecoder>();
            laz::ChunkDecoder &decoder = *w.decoder;
            const uint32_t layers =
                input_.options.decodeAllLayers ? laz::kAllLayers : w.counter.layers();
            if (!decoder.begin(f.fd.get(), file.vlr, chunk, layers))
                return w.failure.note(position, undecodable(file.name, decoder.fault()));
            // Records of the file's length: its format's fields and any extra bytes.
            const size_t perBlock = kBlockBytes / decoder.recordSize();
            uint64_t done = 0;
            for (size_t got; (got = decoder.decode(w.block, perBlock)) > 0; done += got) {
                // The records of a call that found a fault are not counted.
                if (!decoder.fault().empty())
                    break;
                w.counter.count(w.block, got, decoder.recordSize(),
                                pointPosition(f.index, firstPoint + done));
            }
            if (!decoder.fault().empty())
                return w.failure.note(position, undecodable(file.name, decoder.fault()));
            if (!unchanged(f, compareDevice_))
                w.failure.note(position,
                               changedSinceValidation(file.name, "it changed while it was read"));
        });
        collectFailures();
        if (failure_.found() || (n > 0 && chunks[n - 1].offset >= end))
            return;
    }
    if (!table.fault().empty())
        failure_.note(pointPosition(f.index, 0), undecodable(file.name, table.fault()));
}

void Scanner::count(const ScanFile &f, uint64_t begin, uint64_t end)
{
    if (f.file->compressed)
        countChunks(f, begin, end);
    else
        countRecords(f, begin, end);
}

GpsExtremes Scanner::finish()
{
    GpsExtremes gps = kNoGpsTime;
    for (const auto &worker : workers_) {
        worker->counter.foldInto(into_, true);
        combine(gps, worker->counter.gps());
    }
    return gps;
}

void mergeHeaderBounds(PointTallies &t, const LAS12Header &h)
{
    // A NaN bound compares false and leaves the running value as it was.
    if (h.MaxX > t.maxX)
        t.maxX = h.MaxX;
    if (h.MinX < t.minX)
        t.minX = h.MinX;
    if (h.MaxY > t.maxY)
        t.maxY = h.MaxY;
    if (h.MinY < t.minY)
        t.minY = h.MinY;
    if (h.MaxZ > t.maxZ)
        t.maxZ = h.MaxZ;
    if (h.MinZ < t.minZ)
        t.minZ = h.MinZ;
}

void printProgress(const RunInput &input, uint32_t index)
{
    std::printf("\rProcessing file %s (%d / %d)%20s", input.files[index].name.c_str(),
                static_cast<int>(index + 1), static_cast<int>(input.files.size()), " ");
}

void scanFiles(const RunInput &input, PointTallies &t, LAS12Header *ph12)
{
    Scanner scanner(input, t);
    const auto stopOnFailure = [&] {
        if (scanner.failure().found())
            failRun("%s", scanner.failure().message.c_str());
    };
    stopOnFailure();
    for (uint32_t index = 0; index < input.files.size(); ++index) {
        ScanFile f;
        if (!scanner.open(index, f))
            stopOnFailure();
        printProgress(input, index);
        std::fflush(stdout);
        if (!scanner.check(f))
            stopOnFailure();
        *ph12 = f.header;
        mergeHeaderBounds(t, f.header);
        scanner.count(f, f.file->dataBegin, f.file->dataEnd);
        stopOnFailure();
    }
    const GpsExtremes gps = scanner.finish();
    t.minGPSTime = gps.min;
    t.maxGPSTime = gps.max;
}
