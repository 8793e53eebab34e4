// The LAZ decoding benchmark: how many points per second one core decodes
// into LAS records.
//
//   laz_bench FILE.laz [--runs R] [--batch N] [--layers all|detail|summary|MASK]
//
// Checks the file (inspect), then R times (default 5) decodes every chunk in
// order with one ChunkDecoder on the calling thread, N records a call
// (default 4096) into one buffer, from a warm page cache. Of a layered file
// (LAS 1.4, compressor 3) it decodes the layers asked for: all (the
// default), those a summary counts with -d (detail) or without (summary), or
// a mask of laz::Layers bits. Prints each run and the median in million
// points per second, and a checksum of the records, which must not change
// between runs or builds.
#include "laz_codec.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Run {
    double seconds;
    uint64_t points;
    uint64_t checksum;
};

// FNV-1a over 64-bit words: cheap next to decoding, and it makes the
// records' every byte count.
uint64_t mix(uint64_t h, const unsigned char *p, size_t n)
{
    for (size_t k = 0; k < n; ++k)
        h = (h ^ p[k]) * 0x100000001B3ull;
    return h;
}

Run decodeAll(int fd, const LAS12Header &header, uint64_t size, const laz::Vlr &vlr, size_t batch,
              uint32_t layers, bool sum)
{
    laz::ChunkTable table;
    laz::ChunkDecoder decoder;
    std::vector<unsigned char> records(batch * header.PointDataRecordLength);
    laz::Chunk chunks[64];
    Run r{0, 0, 0xCBF29CE484222325ull};
    const auto t0 = std::chrono::steady_clock::now();
    if (!table.open(fd, header, size, vlr)) {
        std::fprintf(stderr, "laz_bench: %s\n", table.fault().c_str());
        std::exit(1);
    }
    size_t got;
    while ((got = table.next(chunks)) > 0) {
        for (size_t c = 0; c < got; ++c) {
            decoder.begin(fd, vlr, chunks[c], layers);
            size_t n;
            while ((n = decoder.decode(records.data(), batch)) > 0) {
                if (sum)
                    r.checksum = mix(r.checksum, records.data(), n * decoder.recordSize());
                r.points += n;
            }
            if (!decoder.fault().empty()) {
                std::fprintf(stderr, "laz_bench: %s\n", decoder.fault().c_str());
                std::exit(1);
            }
        }
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: laz_bench FILE.laz [--runs R] [--batch N] "
                     "[--layers all|detail|summary|MASK]\n");
        return 2;
    }
    int runs = 5;
    size_t batch = 4096;
    uint32_t layers = laz::kAllLayers;
    for (int a = 2; a + 1 < argc; a += 2) {
        const std::string opt = argv[a], value = argv[a + 1];
        if (opt == "--runs")
            runs = std::max(1, std::atoi(value.c_str()));
        else if (opt == "--batch")
            batch = std::max<size_t>(1, std::strtoull(value.c_str(), nullptr, 10));
        else if (opt == "--layers")
            layers = value == "all"      ? laz::kAllLayers
                     : value == "detail" ? laz::kDetailLayers
                     : value == "summary"
                         ? laz::kSummaryLayers
                         : static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
    }
    const int fd = open(argv[1], O_RDONLY);
    struct stat st = {};
    LAS12Header header;
    if (fd < 0 || fstat(fd, &st) != 0 || pread(fd, &header, sizeof header, 0) != sizeof header) {
        std::perror(argv[1]);
        return 1;
    }
    laz::Vlr vlr;
    const auto size = static_cast<uint64_t>(st.st_size);
    const laz::Fault fault = laz::inspect(fd, header, size, vlr);
    if (!fault.empty()) {
        std::fprintf(stderr, "laz_bench: LAZ file %s is refused: %s\n", argv[1], fault.c_str());
        return 1;
    }
    // One pass to warm the page cache and take the checksum; then the timed runs.
    const Run first = decodeAll(fd, header, size, vlr, batch, layers, true);
    std::vector<double> rates;
    for (int k = 0; k < runs; ++k) {
        const Run r = decodeAll(fd, header, size, vlr, batch, layers, false);
        rates.push_back(static_cast<double>(r.points) / r.seconds / 1e6);
        std::printf("run %d: %llu points in %.3f s: %.2f Mpts/s\n", k + 1,
                    static_cast<unsigned long long>(r.points), r.seconds, rates.back());
    }
    std::sort(rates.begin(), rates.end());
    // The median is the figure to report; the best run shows what the code
    // does when nothing else on the machine gets in its way.
    std::printf(
        "median %.2f Mpts/s, best %.2f, over %d runs (%llu points, records checksum "
        "%016llx)\n",
        rates[rates.size() / 2], rates.back(), runs, static_cast<unsigned long long>(first.points),
        static_cast<unsigned long long>(first.checksum));
    close(fd);
    return 0;
}
