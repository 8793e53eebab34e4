// Validation of one input LAS file: the library's check_las on the first 107
// bytes, then a check that the file really holds the point records that its
// header promises, so that no figure is ever built from bytes that are not
// there.
#include "tarvik.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

// After the header rules: the whole header, and the records it promises
// (`recordsInFile`: false for a compressed file, whose chunk table is checked
// instead). Returns the header, or false after a message.
bool checkHeader(int fd, const std::string &name, int16_t type, bool recordsInFile,
                 const struct stat &st, LAS12Header &header)
{
    const ssize_t got = korvane::readFully(fd, &header, sizeof header, 0);
    if (got < 0) {
        std::printf("\nCannot read binary file %s: %s\n", name.c_str(), std::strerror(errno));
        return false;
    }
    const auto fileBytes = static_cast<unsigned long long>(st.st_size);
    // A later version's header is larger than the record read here.
    const size_t headerBytes = las::headerSize(las::info(type).versionMinor);
    if (static_cast<size_t>(got) < sizeof header || fileBytes < headerBytes) {
        std::printf("\n%s holds %llu bytes, fewer than the %zu of a LAS header\n", name.c_str(),
                    fileBytes, headerBytes);
        return false;
    }
    if (header.OffsetToData < headerBytes) {
        std::printf("\nOffsetToData of %s is %u, inside the %zu-byte LAS header\n", name.c_str(),
                    header.OffsetToData, headerBytes);
        return false;
    }
    if (!recordsInFile)
        return true;
    const size_t recordSize = las::recordSize(type);
    const unsigned long long needed =
        header.OffsetToData +
        static_cast<unsigned long long>(header.NumberOfPointReturns) * recordSize;
    if (fileBytes < needed) {
        std::printf(
            "\n%s holds %llu bytes, %llu fewer than its header promises (%u point records "
            "of %zu bytes from byte %u)\n",
            name.c_str(), fileBytes, needed - fileBytes, header.NumberOfPointReturns, recordSize,
            header.OffsetToData);
        return false;
    }
    return true;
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

int16_t validateLasFile(InputFile &file)
{
    const std::string &name = file.name;
    const int16_t type = check_las(name.c_str());
    if (type < 1)
        return type;

    struct stat st = {};
    const korvane::Descriptor f = openRegularFile(name, st);
    if (!f.valid())
        return -1;
    file.stamp = korvane::stampOf(st);
    LAS12Header header;
    if (!checkHeader(f.get(), name, type, true, st, header))
        return -1;
    file.recordLength = header.PointDataRecordLength;
    file.dataBegin = header.OffsetToData;
    file.dataEnd = file.dataBegin + uint64_t{header.NumberOfPointReturns} * las::recordSize(type);
    return type;
}

// A LAZ file goes through the LAS header rules with their own messages (with
// the compression bit of the format byte cleared), then through the checks
// of its container. A file named .laz without the compression bit holds
// plain records and is read as the LAS file it is.
int16_t validateLazFile(InputFile &file)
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
    const int16_t type =
        las::typeOfHeader(head, size, name.c_str(), file.compressed ? kFormatBits : 0xFF);
    if (type < 1)
        return type;
    LAS12Header header;
    if (!checkHeader(f.get(), name, type, !file.compressed, st, header))
        return -1;
    if (!file.compressed) {
        file.dataBegin = header.OffsetToData;
        file.dataEnd =
            file.dataBegin + uint64_t{header.NumberOfPointReturns} * las::recordSize(type);
        return type;
    }
    laz::Summary where;
    const laz::Fault fault =
        laz::inspect(f.get(), header, static_cast<uint64_t>(st.st_size), file.vlr, &where);
    if (!fault.empty()) {
        std::printf("\nLAZ file %s is refused: %s\n", name.c_str(), fault.c_str());
        return -1;
    }
    // Chunks lie end to end after the 8-byte pointer to their table; the
    // point-wise stream of compressor 1 fills the rest of the file.
    const bool chunked = file.vlr.compressor == laz::kPointWiseChunked;
    file.dataBegin = header.OffsetToData + (chunked ? 8 : 0);
    file.dataEnd = chunked ? where.tableOffset : static_cast<uint64_t>(st.st_size);
    return type;
}

} // namespace

int16_t validateInputFile(InputFile &file)
{
    if (!isLazName(file.name))
        return validateLasFile(file);
    // LAZ files are read by the library's rules: their records are of their
    // format's own size.
    const int16_t type = validateLazFile(file);
    file.recordLength = static_cast<uint16_t>(las::recordSize(type));
    return type;
}
