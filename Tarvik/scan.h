// The scan's machinery, shared by the one-process run (scanFiles) and the
// multi-process driver: the threads with their counters, the checks of a file
// against its validation, and the counting of a span of a file's point data.
// Nothing here prints: what goes wrong is kept, with where a point-by-point
// scan in input order would have met it, so that of several faults found by
// threads or processes the run reports the one a single scan reports.
#pragma once

#include "counting.h"
#include "tarvik.h"
#include "worker_pool.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct ScanFailure {
    PointPosition at = kNowhere; // where the fault was met
    bool beforeProgress = false; // the file could not be opened: no progress line for it
    std::string message;

    bool found() const { return at != kNowhere; }
    // Keeps the earlier of the two.
    void note(PointPosition position, std::string text, bool before = false);
    void note(const ScanFailure &other) { note(other.at, other.message, other.beforeProgress); }
};

// One input file opened for the scan.
struct ScanFile {
    const InputFile *file;
    uint32_t index; // its place in the input
    korvane::Descriptor fd;
    LAS12Header header;
    int64_t size;
};

class Scanner {
public:
    // A block of records stays in a core's cache while it is counted.
    static constexpr size_t kBlockBytes = size_t{256} << 10;
    // The memory of each thread: its counter lanes and its block, in one
    // mapping.
    static constexpr size_t kWorkerBytes = RecordCounter::kLaneBytes + kBlockBytes;

    // Counts go into `into`'s point total and count vectors; the detailed
    // counts only with the input's option -d. `compareDevice`: false where
    // the files were validated on another machine, whose device numbers are
    // its own. Memory that cannot be had is a failure before the first file.
    Scanner(const RunInput &input, PointTallies &into, bool compareDevice = true);
    ~Scanner();

    // Opens file `index` of the input; false, with the failure kept, if it
    // cannot be opened. No progress line is due for a file that fails here.
    bool open(uint32_t index, ScanFile &f);
    // Checks the opened file against its validation and reads its header;
    // false, with the failure kept, where it differs.
    bool check(ScanFile &f);
    // Counts the points whose data begins in bytes [begin, end) of the file:
    // LAS records, or the LAZ chunks that start there.
    void count(const ScanFile &f, uint64_t begin, uint64_t end);

    // The earliest failure so far.
    const ScanFailure &failure() const { return failure_; }
    // Adds the last counts to the tallies and returns the GPS extremes;
    // once, at the end.
    GpsExtremes finish();

private:
    struct Worker;
    void countRecords(const ScanFile &f, uint64_t begin, uint64_t end);
    void countChunks(const ScanFile &f, uint64_t begin, uint64_t end);
    void collectFailures();
    void foldIfDue(Worker &w);

    const RunInput &input_;
    bool compareDevice_;
    WorkerPool pool_;
    std::vector<std::unique_ptr<Worker>> workers_;
    // Counters are folded when one could overflow, under the lock.
    std::mutex foldLock_;
    PointTallies &into_;
    ScanFailure failure_;
};
