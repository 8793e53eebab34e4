// The tool under conditions an attacker or an unlucky operator sets up around
// it: inputs that are not files, limits on processes, descriptors and stack.
// Whatever happens, the run ends, never aborts or crashes, and says why.
#include "tool.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using testsupport::TempDir;

namespace {

// Runs Tarvik in `cwd`, ended after a minute (status 124) if it waits for ever.
testsupport::Result runBounded(const std::vector<std::string> &args, const std::string &cwd)
{
    std::vector<std::string> full = {"60", TARVIK_EXE};
    full.insert(full.end(), args.begin(), args.end());
    auto r = testsupport::run("/usr/bin/timeout", full, cwd);
    r.out = testsupport::maskElapsed(r.out);
    return r;
}

} // namespace

// A list that is a FIFO with no writer, or a device, is refused at once, as
// any input that is not a regular file is.
TEST(HostileConditions, ListThatIsNotARegularFileIsRefusedAtOnce)
{
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("tiles.txt").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/null", dir.file("null.txt").c_str()), 0);
    const struct {
        std::vector<std::string> args;
        std::string out;
    } rows[] = {
        {{"tiles.txt"}, "\ntiles.txt is not a regular file\n"},
        {{"tiles.txt", "-d", "-s"}, "\ntiles.txt is not a regular file\n"},
        {{"null.txt"}, "\nnull.txt is not a regular file\n"},
    };
    for (const auto &row : rows) {
        const auto r = runBounded(row.args, dir.path());
        EXPECT_EQ(r.out, row.out) << row.args[0];
        EXPECT_EQ(r.status, 255) << row.args[0];
    }
}
