// The command line: the option scan over its module state, the usage text,
// and the test of the command line's shape. The rest of the run reads the
// options as one value, never these variables.
#include "run_failure.h"
#include "tarvik.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int globalArgc = 0;
char **globalArgv = nullptr;
const char _optionalArgsArray[3][3] = {"-h", "-d", "-s"};
// -1 absent, 0 given.
signed char _helpFlag = -1;
signed char _extendedSummaryFlag = -1;
signed char _saveFlag = -1;
int _nOptionalArguments = 0; // -d and -s occurrences; -h is not counted

// Scans the arguments for -h, -d and -s; ends the run on a repeated option.
void find_optionalArgs()
{
    if (globalArgc <= 1)
        return;
    int occurrences[3] = {0, 0, 0};
    for (int a = 1; a < globalArgc; ++a) {
        for (int k = 0; k < 3; ++k) {
            if (std::strcmp(globalArgv[a], _optionalArgsArray[k]) != 0)
                continue;
            ++occurrences[k];
            if (k == 0) {
                _helpFlag = 0;
            } else {
                ++_nOptionalArguments;
                if (k == 1)
                    _extendedSummaryFlag = 0;
                else
                    _saveFlag = 0;
            }
        }
    }
    for (int k = 0; k < 3; ++k) {
        if (occurrences[k] > 1) {
            std::printf("\nMore than one %s arguments\n", _optionalArgsArray[k]);
            usage();
            failRun();
        }
    }
}

} // namespace

void usage()
{
    std::puts("\nUsage:");
    std::puts("Tarvik -h");
    std::puts("Tarvik <LAS File | ASCII List> <Options>");
    std::puts("          Options: -d Detailed Report");
    std::puts("                   -s Save report to LASFile_stats.asc | LASList_stats.asc\n");
    credits();
}

std::optional<Options> readCommandLine(int argc, char **argv)
{
    // Each run starts from the initial state: runs may follow one another in
    // one process.
    globalArgc = argc;
    globalArgv = argv;
    _helpFlag = _extendedSummaryFlag = _saveFlag = -1;
    _nOptionalArguments = 0;
    find_optionalArgs();

    // "Tarvik -h" is the usage text's own form of call.
    if (argc == 2 && _helpFlag == 0) {
        usage();
        return std::nullopt;
    }
    if (_nOptionalArguments + 2 != argc) {
        std::puts("\nInvalid argument(s)");
        usage();
        failRun();
    }
    const char *allLayers = std::getenv("TARVIK_DECODE_ALL_LAYERS");
    return Options{.detailed = _extendedSummaryFlag == 0,
                   .save = _saveFlag == 0,
                   .decodeAllLayers = allLayers != nullptr && std::strcmp(allLayers, "1") == 0};
}
