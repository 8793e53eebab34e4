// Brings a LAS header's summary fields into line with the point records that
// the file really holds: the stored count is ignored, records are read from
// OffsetToData until no whole record is left, and the first 227 bytes are
// rewritten in place.
#include "Korvane_LiDAR.h"
#include "internal.h"
#include "las_types.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// OffsetToData reaches 4 GiB - 1 and the records go on past it.
static_assert(sizeof(off_t) >= 8, "update_header needs 64-bit file offsets");

namespace {

// Records per block read; each block is walked record by record.
constexpr size_t kBlockRecords = 4096;

// The header keeps raw integers as coordinates: a product and a sum, each
// rounded on its own. This file is compiled without contraction into a fused
// multiply-add, which would round once and change the last bit.
double coordinate(int32_t raw, double scale, double offset)
{
    const double product = static_cast<double>(raw) * scale;
    return product + offset;
}

[[gnu::format(printf, 1, 0)]] bool refuse(const char *format, const char *filename)
{
    std::printf(format, filename);
    return false;
}

// The update proper: false after the message of a refusal. Whatever it holds
// is released when it returns, on every path.
bool rewriteHeader(const char *filename)
{
    // check_las has said why when it refuses; a LAS 1.0 or 1.1 file of format
    // 2 or 3 (type 0) is refused without a word.
    const int16_t lasType = check_las(filename);
    const size_t size = las::recordSize(lasType);
    if (size == 0)
        return false;

    korvane::Descriptor file(korvane::openFile(filename, O_RDWR));
    if (!file.valid())
        return refuse("\nCannot open binary file %s for header update\n\n", filename);
    struct stat before {};
    if (fstat(file.get(), &before) != 0 || !S_ISREG(before.st_mode))
        return refuse("\n%s is not a regular file: header not updated\n\n", filename);

    // check_las reads only 107 bytes; a shorter header must not be completed
    // with bytes the file never held.
    LAS12Header header;
    const ssize_t got = korvane::readFully(file.get(), &header, sizeof header, 0);
    if (got < 0)
        return refuse("\nCannot read the header of %s for header update\n\n", filename);
    if (static_cast<size_t>(got) != sizeof header) {
        std::printf("\n%s ends after %zd bytes, inside its 227-byte header: header not updated\n\n",
                    filename, got);
        return false;
    }
    // The records are read with the layout check_las chose for these bytes.
    if (las::typeOf(header.VersionMinor, header.PointDataFormatID) != lasType ||
        header.PointDataRecordLength != size)
        return refuse("\n%s changed while its header was being updated: header not updated\n\n",
                      filename);

    const std::unique_ptr<unsigned char[]> block(
        new (std::nothrow) unsigned char[kBlockRecords * size]);
    if (block == nullptr) {
        std::printf("\nCannot allocate memory for storing a record of information from %s\n",
                    filename);
        return false;
    }

    // The start values are not the 32-bit limits: a file whose raw values all
    // lie beyond them keeps the start value, as it always has.
    int32_t maxX = -2147483646, minX = 2147483646;
    int32_t maxY = -2147483646, minY = 2147483646;
    int32_t maxZ = -10000000, minZ = 10000000;
    // Counted past 32 bits, so that a file the header cannot count is refused
    // rather than given a count that wrapped.
    uint64_t returnCount = 0;
    uint32_t returnNumberCount[5] = {0, 0, 0, 0, 0};

    off_t offset = header.OffsetToData;
    for (;;) {
        const ssize_t bytes =
            korvane::readFully(file.get(), block.get(), kBlockRecords * size, offset);
        // A read error hides the records after it: the counts would be wrong.
        if (bytes < 0)
            return refuse("\nCannot read the point records of %s: header not updated\n\n",
                          filename);
        // A trailing part-record is not counted.
        const size_t records = static_cast<size_t>(bytes) / size;
        for (size_t k = 0; k < records; ++k) {
            const unsigned char *record = block.get() + k * size;
            int32_t x, y, z;
            std::memcpy(&x, record + offsetof(LAS12fm0, X), sizeof x);
            std::memcpy(&y, record + offsetof(LAS12fm0, Y), sizeof y);
            std::memcpy(&z, record + offsetof(LAS12fm0, Z), sizeof z);
            // Not else-if: the first record must be able to set both.
            if (x > maxX)
                maxX = x;
            if (x < minX)
                minX = x;
            if (y > maxY)
                maxY = y;
            if (y < minY)
                minY = y;
            if (z > maxZ)
                maxZ = z;
            if (z < minZ)
                minZ = z;
            // Return numbers 0, 6 and 7 count as points but in no counter.
            const unsigned returnNumber = record[offsetof(LAS12fm0, bitfield)] & 7u;
            if (returnNumber >= 1 && returnNumber <= 5)
                ++returnNumberCount[returnNumber - 1];
            ++returnCount;
        }
        if (records < kBlockRecords)
            break;
        offset += static_cast<off_t>(records * size);
    }

    if (returnCount > UINT32_MAX) {
        std::printf(
            "\n%s holds %llu point records, more than its header can count: header not "
            "updated\n\n",
            filename, static_cast<unsigned long long>(returnCount));
        return false;
    }
    // Figures from a file that someone else cut or rewrote meanwhile would be
    // false, and writing the header would regrow a file cut shorter than it.
    struct stat after {};
    if (fstat(file.get(), &after) != 0 ||
        !korvane::sameFile(korvane::stampOf(before), korvane::stampOf(after)))
        return refuse("\n%s changed while its header was being updated: header not updated\n\n",
                      filename);

    header.NumberOfPointReturns = static_cast<uint32_t>(returnCount);
    // The record is packed: copied as bytes, not through an unaligned pointer.
    std::memcpy(header.NumberOfPointsByReturn, returnNumberCount, sizeof returnNumberCount);
    header.MaxX = coordinate(maxX, header.XScaleFactor, header.XOffset);
    header.MinX = coordinate(minX, header.XScaleFactor, header.XOffset);
    header.MaxY = coordinate(maxY, header.YScaleFactor, header.YOffset);
    header.MinY = coordinate(minY, header.YScaleFactor, header.YOffset);
    header.MaxZ = coordinate(maxZ, header.ZScaleFactor, header.ZOffset);
    header.MinZ = coordinate(minZ, header.ZScaleFactor, header.ZOffset);

    const bool written =
        pwrite(file.get(), &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    const bool closed = file.close();
    if (!written || !closed)
        return refuse("\nCannot write the header of %s: header update failed\n\n", filename);
    std::printf("\rHeader of file %s has been updated    ", filename);
    return true;
}

} // namespace

void update_header(const char *filename)
{
    if (!rewriteHeader(filename))
        korvane::endProcess();
}
