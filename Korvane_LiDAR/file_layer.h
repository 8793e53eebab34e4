// The one file layer of the project: how the library's routines, the tool and
// the LAZ codec open a file, read it, hold its descriptor and tell whether it
// is still the file they checked. Internal (C++ only, not installed): the
// public header keeps to the records and the twenty routines.
#pragma once

#include <cstddef>
#include <ctime>
#include <sys/stat.h>
#include <sys/types.h>

namespace korvane {

// Opens `path` without waiting (a FIFO with no writer would block for ever)
// and never as descriptor 0, 1 or 2, whatever the caller left closed: a file
// that became standard output would receive the run's own messages.
// Flags are those of open(2); returns the descriptor or -1 with errno set.
int openFile(const char *path, int flags);

// Reads up to `size` bytes at `offset`, or from where the file stands when
// `offset` is -1 (a FIFO or a device has no offsets), again after an
// interrupted or short read, so that fewer bytes mean the file ends there.
// Returns the bytes read, or -1 with errno set.
ssize_t readFully(int fd, void *buffer, size_t size, off_t offset);

// A descriptor closed when it goes, on every way out.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor &&other) noexcept : fd_(other.release()) {}
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the one held (if any) and holds `fd`.
    void reset(int fd = -1);
    // Closes now, for a close whose failure matters (after a write).
    bool close();

private:
    int fd_ = -1;
};

// A file as it was checked: a write, a truncation or a replacement changes one
// of these, as archivers tell a file that changed while they read it.
struct FileStamp {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified, changed;
};
FileStamp stampOf(const struct stat &st);
// `compareDevice`: false where one stamp was taken on another machine, whose
// device numbers are its own.
bool sameFile(const FileStamp &a, const FileStamp &b, bool compareDevice = true);

} // namespace korvane
