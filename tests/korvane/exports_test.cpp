// The shared library is the contract other programs link against: it must
// export its twenty routines by their plain C names, and nothing else.
#include "process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

TEST(Exports, LibraryExportsExactlyItsRoutines)
{
    // Runs nm on the library through the shell: -D lists the dynamic symbol table and
    // --defined-only drops symbols the library only imports, so each line left is an address, a
    // type letter and a name.
    const auto r = testsupport::run(
        "/bin/sh", {"-c", std::string("nm -D --defined-only ") + KORVANE_LIBRARY_FILE});
    // If the shell or nm fails, the test stops here and shows nm's error output.
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    std::istringstream lines(r.out);
    std::string address, kind, name;
    // Reads three fields at a time: the address and the type letter are discarded and only the
    // name is kept.
    while (lines >> address >> kind >> name)
        names.push_back(name);
    // Sorting makes the check independent of nm's order, so the list below has to stay in ASCII
    // order.
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected = {"check_DEM",
                                               "check_YN",
                                               "check_file_extension",
                                               "check_las",
                                               "check_numeric_argument",
                                               "credits",
                                               "d_parallel_qs",
                                               "d_parallel_quicksort",
                                               "d_qs",
                                               "d_quicksort",
                                               "error_msg",
                                               "file_access",
                                               "initialize_header10",
                                               "initialize_header11",
                                               "initialize_header12",
                                               "l_parallel_qs",
                                               "l_parallel_quicksort",
                                               "l_qs",
                                               "l_quicksort",
                                               "update_header"};
    // A whole-vector comparison fails on an extra exported name as well as on a missing one.
    EXPECT_EQ(names, expected);
}
