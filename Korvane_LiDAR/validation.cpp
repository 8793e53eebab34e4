// Checks that decide whether a named file can be used: it opens, its name has
// the right extension, and its first 107 bytes describe a LAS file the library
// reads.
#include "Korvane_LiDAR.h"
#include "internal.h"
#include "las_types.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int16_t file_access(const char *filename)
{
    const int fd = korvane::openFile(filename, O_RDONLY);
    if (fd >= 0) {
        close(fd);
        return 0;
    }
    std::printf("Unable to open file %s in file_access()\n", filename);
    return -1;
}
int16_t check_file_extension(const char *filename, const char *extension)
{
    const size_t n = std::strlen(filename);
    if (n <= 4) {
        std::printf("\nFile name (%s) is too short\n", filename);
        return -1;
    }
    if (filename[n - 4] != '.') {
        std::printf("\nExtension of file %s should be preceeded by a dot (.)\n", filename);
        return -1;
    }
    // The whole of `extension` is compared, so one of another length never matches.
    if (std::strcmp(filename + n - 3, extension) == 0)
        return 0;
    std::printf("\nFile extension of %s is not .%s\n", filename, extension);
    return -1;
}

void error_msg(int i, const char *text)
{
    switch (i) {
    case 1: std::printf("\nFile %s does NOT exist\n", text); break;
    case 2: std::printf("\nFile %s already exists\n", text); break;
    case 3: std::printf("\nSame file name (%s) has been specified twice\n", text); break;
    default: break;
    }
}

int16_t check_las(const char *filename)
{
    if (file_access(filename) < 0) {
        error_msg(1, filename);
        return -1;
    }
    if (check_file_extension(filename, "las") < 0)
        return -1;

    const int fd = korvane::openFile(filename, O_RDONLY);
    if (fd < 0) {
        std::printf("\nCannot open binary file %s for reading in check_las()\n", filename);
        return -1;
    }
    unsigned char head[las::kExaminedBytes];
    const ssize_t got = korvane::readFully(fd, head, sizeof head, -1);
    close(fd);
    // A directory opens on some systems but cannot be read.
    if (got < 0) {
        std::printf("\nCannot read file %s in check_las()\n", filename);
        return -1;
    }
    return las::typeOfHeader(head, static_cast<size_t>(got), filename);
}
