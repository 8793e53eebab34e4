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

bool headerMatchesType(const LAS12Header &header, int16_t LASType)
{
    const las::TypeInfo &type = las::info(LASType);
    return header.VersionMajor == 1 && header.VersionMinor == type.versionMinor &&
           header.PointDataFormatID == type.pointFormat &&
           header.PointDataRecordLength == type.recordSize &&
           header.OffsetToData >= sizeof header;
}

int16_t validateLasFile(const std::string &name, FileStamp &stamp)
{
    const int16_t type = check_las(name.c_str());
    if (type < 1)
        return type;

    // Without waiting: a FIFO put in the file's place has no writer.
    const Descriptor f(open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (f.fd < 0) {
        std::printf("\nCannot open binary file %s for reading\n\n", name.c_str());
        return -1;
    }
    struct stat st {};
    if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::printf("\n%s is not a regular file\n", name.c_str());
        return -1;
    }
    stamp = stampOf(st);
    LAS12Header header;
    ssize_t got;
    while ((got = pread(f.fd, &header, sizeof header, 0)) < 0 && errno == EINTR)
        ;
    if (got < 0) {
        std::printf("\nCannot read binary file %s: %s\n", name.c_str(), std::strerror(errno));
        return -1;
    }
    const auto fileBytes = static_cast<unsigned long long>(st.st_size);
    if (static_cast<size_t>(got) < sizeof header) {
        std::printf("\n%s holds %llu bytes, fewer than the %zu of a LAS header\n", name.c_str(),
                    fileBytes, sizeof header);
        return -1;
    }
    if (header.OffsetToData < sizeof header) {
        std::printf("\nOffsetToData of %s is %u, inside the %zu-byte LAS header\n", name.c_str(),
                    header.OffsetToData, sizeof header);
        return -1;
    }
    const size_t recordSize = las::recordSize(type);
    const unsigned long long needed =
        header.OffsetToData + static_cast<unsigned long long>(header.NumberOfPointReturns) * recordSize;
    if (fileBytes < needed) {
        std::printf("\n%s holds %llu bytes, %llu fewer than its header promises (%u point records "
                    "of %zu bytes from byte %u)\n",
                    name.c_str(), fileBytes, needed - fileBytes, header.NumberOfPointReturns,
                    recordSize, header.OffsetToData);
        return -1;
    }
    return type;
}
