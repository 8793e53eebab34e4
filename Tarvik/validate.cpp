// Validation of one input LAS file: the header rules on its first bytes (the
// library's check_las for every header it reads, the tool's own rules for
// LAS 1.3 and 1.4 and for records with extra bytes), then a check that the
// file really holds the point records that its header promises, so that no
// figure is ever built from bytes that are not there.
#include "tarvik.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

bool isLazName(const std::string &name)
{
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".laz") == 0;
}

bool headerMatchesType(const LAS12Header &header, int16_t LASType, uint16_t recordLength,
                       bool compressed)
{
    const las::TypeInfo &type = las::info(LASType);
    const uint8_t format =
        compressed ? (header.PointDataFormatID & kFormatBits) : header.PointDataFormatID;
    return header.VersionMajor == 1 && header.VersionMinor == type.versionMinor &&
           (!compressed || (header.PointDataFormatID & kCompressedBit) != 0) &&
           format == type.pointFormat && header.PointDataRecordLength == recordLength &&
           header.OffsetToData >= las::headerSize(type.versionMinor);
}

namespace {

// Counts of records times their length pass 64 bits in a crafted LAS 1.4 header.
__extension__ using Wide = unsigned __int128;

std::string decimal(Wide v)
{
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return digits;
}

uint64_t littleEndian(const unsigned char *p, size_t bytes)
{
    uint64_t v = 0;
    for (size_t k = bytes; k-- > 0;)
        v = v << 8 | p[k];
    return v;
}

// Where a file's point records lie, as its header says.
struct PointRecords {
    uint64_t begin, count;
    uint16_t length;
};

// After the header rules: the whole header, and the records it promises
// (`recordsInFile`: false for a compressed file, whose chunk table is checked
// instead). Returns where the records lie, with the header, or nothing after
// a message. LAS 1.0-1.2 headers are taken as they always were: their
// HeaderSize is not read.
std::optional<PointRecords> checkHeader(int fd, const std::string &name, int16_t type,
                                        bool recordsInFile, const struct stat &st,
                                        LAS12Header &header)
{
    unsigned char head[las::kLargestHeader];
    const ssize_t got = korvane::readFully(fd, head, sizeof head, 0);
    if (got < 0) {
        std::printf("\nCannot read binary file %s: %s\n", name.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    const auto fileBytes = static_cast<unsigned long long>(st.st_size);
    const uint8_t minor = las::info(type).versionMinor;
    // A later version's header is larger than the record read here.
    const size_t headerBytes = las::headerSize(minor);
    if (static_cast<size_t>(got) < std::max(sizeof header, headerBytes) ||
        fileBytes < headerBytes) {
        std::printf("\n%s holds %llu bytes, fewer than the %zu of a LAS header\n", name.c_str(),
                    fileBytes, headerBytes);
        return std::nullopt;
    }
    std::memcpy(&header, head, sizeof header);
    size_t headerEnd = headerBytes;
    if (minor >= 3) {
        if (header.HeaderSize < headerBytes) {
            std::printf("\nHeaderSize of %s is %u, less than the %zu bytes of a LAS 1.%u header\n",
                        name.c_str(), header.HeaderSize, headerBytes, minor);
            return std::nullopt;
        }
        headerEnd = header.HeaderSize;
    }
    if (header.OffsetToData < headerEnd) {
        std::printf("\nOffsetToData of %s is %u, inside the %zu-byte LAS header\n", name.c_str(),
                    header.OffsetToData, headerEnd);
        return std::nullopt;
    }
    PointRecords records{header.OffsetToData, header.NumberOfPointReturns,
                         header.PointDataRecordLength};
    // LAS 1.4 counts its records in 64 bits; the legacy count is 0 where they
    // do not fit in 32 (or the format is 6-10) and otherwise the same count.
    // Any other legacy count contradicts the header, and a summary must not
    // guess which count is true.
    std::optional<unsigned long long> firstEvlr;
    if (minor >= 4) {
        records.count = littleEndian(head + las::kPointCount64At, 8);
        if (header.NumberOfPointReturns != 0 && header.NumberOfPointReturns != records.count) {
            std::printf(
                "\nThe point counts of %s disagree: %llu in its 64-bit count, %u in its "
                "legacy count\n",
                name.c_str(), static_cast<unsigned long long>(records.count),
                header.NumberOfPointReturns);
            return std::nullopt;
        }
        if (littleEndian(head + las::kEvlrCountAt, 4) != 0)
            firstEvlr = littleEndian(head + las::kFirstEvlrAt, 8);
    }
    if (!recordsInFile)
        return records;
    const Wide needed = Wide{records.begin} + Wide{records.count} * records.length;
    if (fileBytes < needed) {
        std::printf(
            "\n%s holds %llu bytes, %s fewer than its header promises (%s point records "
            "of %u bytes from byte %u)\n",
            name.c_str(), fileBytes, decimal(needed - fileBytes).c_str(),
            decimal(records.count).c_str(), records.length, header.OffsetToData);
        return std::nullopt;
    }
    // The extended VLRs follow the points; the waveform data of LAS 1.3 and
    // 1.4 is never read.
    if (firstEvlr && *firstEvlr < needed) {
        std::printf(
            "\n%s holds its first EVLR at byte %llu, %s bytes before the end of the %s "
            "point records of %u bytes from byte %u that its header promises\n",
            name.c_str(), *firstEvlr, decimal(needed - *firstEvlr).c_str(),
            decimal(records.count).c_str(), records.length, header.OffsetToData);
        return std::nullopt;
    }
    return records;
}

// Opens a file being validated: it must open, and be a regular file (a FIFO
// or a device would give other bytes at each read). Says why not.
korvane::Descriptor openRegularFile(const std::string &name, struct stat &st)
{
    korvane::Descriptor f(korvane::openFile(name.c_str(), O_RDONLY));
    if (!f.valid()) {
        std::printf("\nCannot open binary file %s for reading\n\n", name.c_str());
        return f;
    }
    if (fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::printf("\n%s is not a regular file\n", name.c_str());
        return korvane::Descriptor();
    }
    return f;
}

// A file's first bytes, as many as the largest header holds.
struct Head {
    unsigned char bytes[las::kLargestHeader];
    size_t got = 0;
};

// Reads a file's first bytes without a word; false where they cannot be read
// from a regular file, which check_las then reports in its own words.
bool peek(const std::string &name, Head &head)
{
    const korvane::Descriptor f(korvane::openFile(name.c_str(), O_RDONLY));
    struct stat st = {};
    if (!f.valid() || fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // From where a file just opened stands, as check_las reads.
    const ssize_t got = korvane::readFully(f.get(), head.bytes, sizeof head.bytes, -1);
    head.got = got < 0 ? 0 : static_cast<size_t>(got);
    return got >= 0;
}

// Whether the tool's header rules take a header that the library refuses:
// LAS 1.3 and 1.4, and records longer than their format's fields. Every other
// header, refused or read, is the library's to judge, with its own words.
bool beyondTheLibrary(const Head &head)
{
    const unsigned char *h = head.bytes;
    if (head.got < las::kExaminedBytes || std::memcmp(h, "LASF", 4) != 0 || h[24] != 1)
        return false;
    if (h[25] > las::kLibrary.lastMinor)
        return h[25] <= las::kTool.lastMinor;
    const int16_t type = las::typeOf(h[25], h[104]);
    return type >= 1 && littleEndian(h + 105, 2) > las::recordSize(type);
}

// The records are counted by the layout of `type`, each with the length of
// `header`, read after the rules looked at the file: a file rewritten since
// must still have that layout, all of it in every record. Says so if not.
bool keepsItsLayout(const LAS12Header &header, int16_t type, uint8_t formatMask,
                    const std::string &name)
{
    const auto format = static_cast<uint8_t>(header.PointDataFormatID & formatMask);
    if (las::typeOf(header.VersionMinor, format) == type &&
        header.PointDataRecordLength >= las::recordSize(type))
        return true;
    std::printf("\nFile %s changed while it was validated; no summary is given\n", name.c_str());
    return false;
}

int16_t validateLasFile(InputFile &file)
{
    const std::string &name = file.name;
    Head head;
    int16_t type;
    if (peek(name, head) && beyondTheLibrary(head)) {
        // check_las's own order: the name's extension before the header.
        if (check_file_extension(name.c_str(), "las") < 0)
            return -1;
        type = las::typeOfHeader(head.bytes, head.got, name.c_str(), 0xFF, las::kTool);
    } else {
        type = check_las(name.c_str());
    }
    if (type < 1)
        return type;

    struct stat st = {};
    const korvane::Descriptor f = openRegularFile(name, st);
    if (!f.valid())
        return -1;
    file.stamp = korvane::stampOf(st);
    LAS12Header header;
    const std::optional<PointRecords> records = checkHeader(f.get(), name, type, true, st, header);
    if (!records)
        return -1;
    if (!keepsItsLayout(header, type, 0xFF, name))
        return -1;
    file.recordLength = records->length;
    file.dataBegin = records->begin;
    file.dataEnd = records->begin + records->count * records->length;
    return type;
}

// A LAZ file goes through the tool's LAS header rules with their messages
// (with the compression bits of the format byte cleared): those of the
// library for LAS 1.0-1.2 and records of their format's size, those of LAS
// 1.3 and 1.4 and of extra bytes beyond; then through the checks of its
// container. A file named .laz without the compression bit holds plain
// records and is read as the LAS file it is.
int16_t validateLazFile(InputFile &file, uint64_t &chunksToKeep)
{
    const std::string &name = file.name;
    if (file_access(name.c_str()) < 0) {
        error_msg(1, name.c_str());
        return -1;
    }
    struct stat st = {};
    const korvane::Descriptor f = openRegularFile(name, st);
    if (!f.valid())
        return -1;
    file.stamp = korvane::stampOf(st);
    unsigned char head[las::kExaminedBytes];
    const ssize_t got = korvane::readFully(f.get(), head, sizeof head, 0);
    if (got < 0) {
        std::printf("\nCannot read binary file %s: %s\n", name.c_str(), std::strerror(errno));
        return -1;
    }
    const auto size = static_cast<size_t>(got);
    file.compressed = size > 104 && (head[104] & kCompressedBit) != 0;
    const uint8_t formatMask = file.compressed ? kFormatBits : 0xFF;
    const int16_t type = las::typeOfHeader(head, size, name.c_str(), formatMask, las::kTool);
    if (type < 1)
        return type;
    LAS12Header header;
    const std::optional<PointRecords> records =
        checkHeader(f.get(), name, type, !file.compressed, st, header);
    if (!records || !keepsItsLayout(header, type, formatMask, name))
        return -1;
    // The codec's items must spell records of this length (inspect checks it).
    file.recordLength = records->length;
    if (!file.compressed) {
        file.dataBegin = records->begin;
        file.dataEnd = records->begin + records->count * records->length;
        return type;
    }
    const laz::Fault fault =
        laz::inspect(f.get(), header, static_cast<uint64_t>(st.st_size), file.vlr, &file.chunks,
                     std::min(laz::kMostKeptChunks, chunksToKeep));
    if (!fault.empty()) {
        std::printf("\nLAZ file %s is refused: %s\n", name.c_str(), fault.c_str());
        return -1;
    }
    // The chunks, end to end, or compressor 1's one stream.
    file.dataBegin = file.chunks.begin;
    file.dataEnd = file.chunks.end;
    return type;
}

// check_las and file_access say of any file they cannot open that it does
// not exist; their callers may rely on that. The tool says it only of a file
// that is not there: of one that is (no permission, no descriptor left, a
// socket, a name too long to resolve), the system's reason. Returns whether
// the file opens or is missing, else false after the message.
bool opensOrIsMissing(const std::string &name)
{
    const korvane::Descriptor f(korvane::openFile(name.c_str(), O_RDONLY));
    if (f.valid() || errno == ENOENT || errno == ENOTDIR)
        return true;
    const int error = errno;
    struct stat st = {};
    if (stat(name.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return true;
    std::printf("\nCannot open binary file %s: %s\n", name.c_str(), std::strerror(error));
    return false;
}

} // namespace

int16_t validateInputFile(InputFile &file, uint64_t &chunksToKeep)
{
    if (!opensOrIsMissing(file.name))
        return -1;
    if (!isLazName(file.name))
        return validateLasFile(file);
    const int16_t type = validateLazFile(file, chunksToKeep);
    if (type > 0 && file.chunks.kept)
        chunksToKeep -= std::min<uint64_t>(chunksToKeep, file.chunks.bytes.size());
    return type;
}
