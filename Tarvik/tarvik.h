// Run state and steps of the Tarvik statistics tool. One run: option scan,
// validation of the input (one LAS file or a list of them), banner, scan of
// every point record into PointTallies, console report, optional saved file,
// elapsed time.
#pragma once

#include "Korvane_LiDAR.h"
#include "file_layer.h"
#include "las_types.h"
#include "laz_codec.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

// Every failure of a run ends it through failRun: the message (none where a
// library check has printed its own), then the run's status -1. The run
// unwinds to runTarvik, releasing what it holds, so a caller that drives runs
// in-process goes on with the next one.
struct RunFailed {};
[[noreturn]] void failRun();
[[noreturn, gnu::format(printf, 1, 2)]] void failRun(const char *format, ...);

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using CountVector = std::unique_ptr<uint64_t[], FreeDeleter>;

// Option flags: -1 absent, 0 given. Set by the option scan, read afterwards.
extern signed char _helpFlag;
extern signed char _extendedSummaryFlag;
extern signed char _saveFlag;
extern int _nOptionalArguments;

// Counters and extremes of one run. Counts are exact integers, converted to
// doubles only when printed. The count vectors are indexed by the point
// record field they count (see the sizes beside them).
struct PointTallies {
    uint64_t ReturnCount;                      // point records scanned, over all files
    double maxX, minX, maxY, minY, maxZ, minZ; // merged from the headers
    double maxGPSTime, minGPSTime;             // over the points, formats 1 and 3 only
    uint64_t *IntensityCount;                  // 65536, -d only
    uint64_t *ReturnNumberCount;               // 10: bitfield bits 0-2
    uint64_t *NumberReturnsCount;              // 10: bitfield bits 3-5
    uint64_t *ClassificationCount;             // 256: the whole byte, flag bits included
    uint64_t *ScanAngleRankCount;              // 256: the byte as unsigned, -d only
    uint64_t *UserDataCount;                   // 256, -d only
    uint64_t *PointSourceIDCount;              // 65536, -d only
    // The pages of 512 counts of the two long vectors that were written: the
    // rest are zeros, which the report need not read (a first read of a page
    // costs more than counting thousands of records on some machines).
    uint64_t intensityPages[2], pointSourcePages[2];
};

// Marks the page of count `index` of a long vector as written.
inline void markWritten(uint64_t (&pages)[2], size_t index)
{
    pages[index >> 15] |= uint64_t{1} << ((index >> 9) & 63);
}

// Calls f(index) for every index of a long vector's written pages, in order.
template <typename F> void forEachWritten(const uint64_t (&pages)[2], F f)
{
    for (size_t page = 0; page < 128; ++page)
        if (pages[page >> 6] >> (page & 63) & 1)
            for (size_t index = page << 9; index < (page + 1) << 9; ++index)
                f(index);
}

struct InputFile {
    std::string name;
    korvane::FileStamp stamp; // as validation found it
    bool compressed = false;  // LASzip-compressed: its points are in chunks
    laz::Vlr vlr;             // of a compressed file: how its points were coded
    laz::ChunkList chunks;    // and its chunk table, as validation read it
    // Where its point data lies in the file: the records, or the chunks. The
    // work of a run is shared out by these bytes.
    uint64_t dataBegin = 0, dataEnd = 0;
};

// The format byte of a LAZ file: LASzip sets bit 7; bits 7 and 6 are never
// part of the format number.
constexpr uint8_t kCompressedBit = 0x80;
constexpr uint8_t kFormatBits = 0x3F;

// A name ending in ".laz" is one compressed LAS file, like one ending in ".las"
// is one LAS file; every other name ending in a dot and three characters is a list.
bool isLazName(const std::string &name);

// What the validation established about the input.
struct RunInput {
    int LASFlag;                  // 0 one LAS file, -1 a list
    std::string inputName;        // argument 1, unchanged
    std::vector<InputFile> files; // the files to scan, in order (duplicates kept)
    int16_t LASType;              // common to every file, 1 to 8
};

// One whole run; returns its exit status: 0 after a complete run, -1 after
// a failure or when standard output could not be written.
int runTarvik(int argc, char **argv);

// The same run with another scan step in place of scanFiles (the scan's
// contract: fill the tallies and the last file's header, or fail the run).
using ScanStep = void (*)(const struct RunInput &, struct PointTallies &, LAS12Header *);
int runTarvikWith(int argc, char **argv, ScanStep scan);

// Gives descriptors 0 to 2 a file where the caller left them closed, so that
// no file the run opens becomes a standard stream; and lets writes to a
// closed pipe fail instead of ending the process, so that the saved file is
// still written. For main, before the first run.
void prepareProcess();

// Prints the usage text and the banner.
void usage();

// Scans the arguments for -h, -d and -s; ends the run on a repeated option.
void find_optionalArgs();

// 0 when `filename` ends in "." and `extension`, -1 for another extension;
// ends the run on a name that is too short or lacks the dot.
int16_t checkFileExtension(const std::string &filename, const char *extension);

// Whether a header read during the scan still describes a file of `LASType`
// with its point records after the 227-byte header (`compressed`: with the
// compression bit of its format byte set).
bool headerMatchesType(const LAS12Header &header, int16_t LASType, bool compressed = false);

// A LAS file: check_las, then a check that the file holds every point record
// its header promises. A LAZ file: the same header rules and messages, then
// its LASzip VLR and its chunk table against the file. Returns the LAS type
// and fills `file` (stamp; compression), or a value below 1 after a message.
int16_t validateInputFile(InputFile &file);

// Validates every name of the list `listName` (ending the run on the first
// fault) and returns them in order with their common type.
void readList(const std::string &listName, RunInput &input);

// Reads every point record of every input file into `tallies`, whose vectors
// are zero-filled and whose extremes are set here. `ph12` ends holding the
// last file's header. Ends the run if a file changed since its validation.
void scanFiles(const RunInput &input, PointTallies &tallies, LAS12Header *ph12);

// Widens the run's X, Y and Z ranges by a file's header bounds.
void mergeHeaderBounds(PointTallies &tallies, const LAS12Header &header);

// The scan's progress line for file `index` (from 0) of the input.
void printProgress(const RunInput &input, uint32_t index);

// The console summary; closes nothing, changes nothing.
void printReport(const RunInput &input, const PointTallies &tallies, const LAS12Header *ph12);

// Writes <input less its extension>_stats.asc; ends the run if it cannot be
// created or written completely.
void saveStatistics(const RunInput &input, const PointTallies &tallies);
