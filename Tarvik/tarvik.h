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
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

// A count of points: exact, converted to a double only when printed.
using Count = uint64_t;
// A count as the report and the saved file print it: a double, no decimals.
constexpr double shown(Count count) { return static_cast<double>(count); }

// Where the extremes start, before any file or point is met: beyond every
// value a survey stores, so that the first real one replaces them, and shown
// as they are after a run of no points. Every maximum starts at -1e11 and
// every minimum at 1e11; the largest GPS time starts there too, not at 0,
// because adjusted standard GPS times of surveys flown before late 2011 are
// negative and 0 would hide their maximum.
inline constexpr double kMaximumStart = -1e11;
inline constexpr double kMinimumStart = 1e11;

// Counters and extremes of one run; the count vectors are described, sized
// and allocated by kCountVectors below.
struct PointTallies {
    Count ReturnCount = 0; // point records scanned, over all files
    // Merged from the headers.
    double maxX = kMaximumStart, minX = kMinimumStart;
    double maxY = kMaximumStart, minY = kMinimumStart;
    double maxZ = kMaximumStart, minZ = kMinimumStart;
    // Over the points, formats with GPS time only.
    double maxGPSTime = kMaximumStart, minGPSTime = kMinimumStart;
    std::span<Count> IntensityCount, ReturnNumberCount, NumberReturnsCount, ClassificationCount,
        ScanAngleRankCount, UserDataCount, PointSourceIDCount, ClassificationFlagCount,
        ScanAngleCount;
    // The pages of 512 counts of the three long vectors that were written:
    // the rest are zeros, which the report need not read (a first read of a
    // page costs more than counting thousands of records on some machines).
    uint64_t intensityPages[2] = {}, pointSourcePages[2] = {}, scanAnglePages[2] = {};
};

// One count vector: its entries, the message printed (with a newline
// appended) when it cannot be allocated, and for the two long vectors the
// pages that tell which of their counts were written.
struct CountVectorInfo {
    std::span<Count> PointTallies::*vector;
    size_t entries;
    const char *allocationFailure;
    uint64_t (PointTallies::*pages)[2];
};

// The count vectors, in the order of their allocation. Each is indexed by a
// field of the point record, taken as unsigned. Formats 0-5 have the fields
// of LAS 1.0-1.2; formats 6-10 wider returns, classes of their own byte,
// classification flags and a finer scan angle.
inline constexpr CountVectorInfo kCountVectors[] = {
    // Intensity; -d only.
    {&PointTallies::IntensityCount, 65536,
     "\nFailed to allocate memory for the Intensity Count vector", &PointTallies::intensityPages},
    // The return number: bits 0-2 of the returns byte (0-7), in formats 6-10
    // bits 0-3 (0-15).
    {&PointTallies::ReturnNumberCount, 16,
     "\nFailed to allocate memory for the Return Number Count vector", nullptr},
    // The number of returns: bits 3-5 (0-7), in formats 6-10 bits 4-7 (0-15).
    {&PointTallies::NumberReturnsCount, 16,
     "\nFailed to allocate memory for the Number of Returns Count vector", nullptr},
    // The whole classification byte, in formats 0-5 its flag bits included.
    {&PointTallies::ClassificationCount, 256,
     "\nFailed to allocate memory for the Classification Count vector", nullptr},
    // Formats 0-5: the scan angle rank as unsigned, rank r < 0 at 256 + r; -d only.
    {&PointTallies::ScanAngleRankCount, 256,
     "\nFailed to allocate memory for the Scan Angle Rank Count vector", nullptr},
    // User data; -d only.
    {&PointTallies::UserDataCount, 256,
     "\nFailed to allocate memory for the User Data Count vector", nullptr},
    // Point source ID; -d only.
    {&PointTallies::PointSourceIDCount, 65536,
     "\nFailed to allocate memory for the Point Source ID Count vector",
     &PointTallies::pointSourcePages},
    // Formats 6-10: the points with each classification flag (ClassificationFlag).
    {&PointTallies::ClassificationFlagCount, 4,
     "\nFailed to allocate memory for the Classification Flag Count vector", nullptr},
    // Formats 6-10: the scan angle, signed 16-bit in steps of 0.006 degrees,
    // as unsigned (angle a < 0 at 65536 + a); -d only. Shown in degrees.
    {&PointTallies::ScanAngleCount, 65536,
     "\nFailed to allocate memory for the Scan Angle Count vector", &PointTallies::scanAnglePages},
};

// The flags of formats 6-10, bits 0-3 of their flags byte.
enum ClassificationFlag { kSynthetic, kKeyPoint, kWithheld, kOverlap, kClassificationFlags };

// The counts of all vectors together.
constexpr size_t allCountEntries()
{
    size_t n = 0;
    for (const CountVectorInfo &v : kCountVectors)
        n += v.entries;
    return n;
}

// A page holds 512 counts; two words of 64 bits mark the pages of a long vector.
inline constexpr size_t kPageCounts = 512;
constexpr bool pagesCoverTheLongVectors()
{
    for (const CountVectorInfo &v : kCountVectors)
        if (v.pages != nullptr && v.entries != 2 * 64 * kPageCounts)
            return false;
    return true;
}
static_assert(pagesCoverTheLongVectors());

// Marks the page of count `index` of a long vector as written.
inline void markWritten(uint64_t (&pages)[2], size_t index)
{
    const size_t page = index / kPageCounts;
    pages[page / 64] |= uint64_t{1} << (page % 64);
}

// Calls f(index) for every index of a long vector's written pages, in order.
template <typename F> void forEachWritten(const uint64_t (&pages)[2], F f)
{
    for (size_t page = 0; page < 2 * 64; ++page)
        if (pages[page / 64] >> (page % 64) & 1)
            for (size_t index = page * kPageCounts; index < (page + 1) * kPageCounts; ++index)
                f(index);
}

struct InputFile {
    std::string name;
    korvane::FileStamp stamp; // as validation found it
    bool compressed = false;  // LASzip-compressed: its points are in chunks
    laz::Vlr vlr;             // of a compressed file: how its points were coded
    laz::ChunkList chunks;    // and its chunk table, as validation read it
    // Bytes from one record to the next: its format's fields and any extra
    // bytes, which may differ between the files of a list.
    uint16_t recordLength = 0;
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

// The run's options, as the command line gave them.
struct Options {
    bool detailed = false; // -d: the four detailed listings
    bool save = false;     // -s: the saved statistics file
    // Every layer of a layered LAZ chunk decoded, not only those the figures
    // need: a diagnostic, set by TARVIK_DECODE_ALL_LAYERS=1 in the environment,
    // that must never change a figure.
    bool decodeAllLayers = false;
};

// What the command line and the validation established about the input.
struct RunInput {
    Options options;
    int LASFlag;                  // 0 one LAS file, -1 a list
    std::string inputName;        // argument 1, unchanged
    std::vector<InputFile> files; // the files to scan, in order (duplicates kept)
    int16_t LASType;              // common to every file, 1 to 25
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

// The option scan and the test of the command line's shape: the options, or
// nothing when the command line asks for the usage text alone ("Tarvik -h"),
// which is then printed. Ends the run, after the usage text, on a repeated
// option or a command line of another shape.
std::optional<Options> readCommandLine(int argc, char **argv);

// 0 when `filename` ends in "." and `extension`, -1 for another extension;
// ends the run on a name that is too short or lacks the dot.
int16_t checkFileExtension(const std::string &filename, const char *extension);

// Whether a header read during the scan still describes a file of `LASType`
// with records of `recordLength` bytes after its version's header
// (`compressed`: with the compression bit of its format byte set).
bool headerMatchesType(const LAS12Header &header, int16_t LASType, uint16_t recordLength,
                       bool compressed = false);

// A LAS file: check_las, or for LAS 1.3 and 1.4 and records with extra bytes
// the tool's own header rules, then a check that the file holds every point
// record its header promises. A LAZ file: the same header rules and messages,
// then its LASzip VLR and its chunk table against the file. Returns
// the LAS type and fills `file` (stamp; compression; record length; where its
// point data lies), or a value below 1 after a message. A LAZ file's chunk
// table is kept for the scan while `chunksToKeep` (the run's allowance,
// counted down) holds its entries.
int16_t validateInputFile(InputFile &file, uint64_t &chunksToKeep);

// The chunk-table entries a run keeps from validation for its scan, over all
// its files: 2^21, 8 to 16 MiB, some 100 billion points in LASzip's default
// chunks. Files past it have their table read again by the scan, so that
// memory stays bounded whatever the list.
inline constexpr uint64_t kChunksKeptPerRun = uint64_t{1} << 21;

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
