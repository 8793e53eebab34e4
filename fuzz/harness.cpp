/*
 * Gives every fuzz target a private scratch directory, small file helpers and a way to report
 * findings. The directory is made under /dev/shm when it is writable, else under the temp
 * directory, on the first call to workspace(), and is removed at normal exit. endProcess throws
 * fuzz::Exit{-1} instead of ending the process. fail() aborts, so libFuzzer reports the message as
 * a finding.
 */
#include "harness.h"

#include "internal.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

// Where a library routine would end the process.
void korvane::endProcess() { throw fuzz::Exit{-1}; }

namespace fuzz {

namespace {

void removeWorkspace()
{
    std::error_code ignored;
    // The error_code overload keeps this exit handler from throwing.
    std::filesystem::remove_all(workspace(), ignored);
}

} // namespace

const std::string &workspace()
{
    // Never destroyed: the handler that removes it runs after static destructors.
    static const std::string &dir = *new std::string([] {
        // Memory-backed where there is one: a run writes and reads its files
        // several times, ten times faster there than on a disk.
        const std::filesystem::path base = access("/dev/shm", W_OK | X_OK) == 0
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "tarvik-fuzz-XXXXXX").string();
        // mkdtemp overwrites the XXXXXX in the buffer itself, so the returned string names the
        // created directory.
        if (mkdtemp(pattern.data()) == nullptr)
            fail("mkdtemp failed");
        // Registered once, because the static initializer runs only once and only after the
        // directory exists.
        std::atexit(removeWorkspace);
        return pattern;
    }());
    return dir;
}

std::string inWorkspace(const std::string &name) { return workspace() + "/" + name; }

void quietStdout()
{
    if (std::getenv("TARVIK_FUZZ_VERBOSE") != nullptr)
        return;
    // Flushing first sends anything already buffered to the real standard output before descriptor
    // 1 is replaced.
    std::fflush(stdout);
    const int fd = open("/dev/null", O_WRONLY);
    if (fd < 0 || dup2(fd, 1) < 0)
        fail("cannot send standard output to /dev/null");
    close(fd);
}

void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // This also catches a file that never opened, since writing to an unopened stream sets its
    // error state.
    if (!f)
        fail("cannot write", path);
}

std::string readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    // A missing or empty file gives an empty string rather than an error.
    s << f.rdbuf();
    return s.str();
}

size_t openDescriptors()
{
    size_t n = 0;
    // The count includes the descriptor the iterator holds while reading, so it is only meaningful
    // compared with another call.
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

bool exists(const std::string &path)
{
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

void fail(const char *what, const std::string &detail)
{
    // Flushing here keeps earlier output ahead of the finding's message.
    std::fflush(stdout);
    std::fprintf(stderr, "\nFUZZ FINDING: %s %s\n", what, detail.c_str());
    std::abort();
}

bool ranToTheEnd(int status, const std::string &saved)
{
    if (status == -1) {
        // A failed run must leave no saved file.
        if (exists(saved))
            fail("a failed run left a saved file");
        return false;
    }
    if (status != 0)
        fail("unexpected status", std::to_string(status));
    return true;
}

} // namespace fuzz
