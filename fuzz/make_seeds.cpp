// Writes the seed corpora of the fuzz targets, one folder each, from the
// tests' LAS fixture, so that no binary corpus is kept in the repository.
// LAS 1.3 and 1.4 files named after the folder (make_sample's, small public
// samples) seed the whole run, each with copies that break one header rule.
//
//   make_seeds OUTPUT_DIR [LAS_FILE...]
#include "sample_files.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

int written = 0;

void seed(const fs::path &dir, const std::string &bytes)
{
    fs::create_directories(dir);
    std::ofstream f(dir / ("seed-" + std::to_string(written++)), std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One file of every LAS type, and the faults that validation must meet.
std::vector<std::string> lasFiles()
{
    std::vector<std::string> files;
    const uint8_t pairs[8][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2}, {2, 3}};
    for (const auto &pair : pairs)
        files.push_back(fixture::bytes(fuzz::sampleLas(pair[0], pair[1], 3)));
    fixture::Las vlr = fuzz::sampleLas(2, 1, 4);
    vlr.vlrBytes = std::string(54, '\x03');
    files.push_back(fixture::bytes(vlr));
    fixture::Las trailing = fuzz::sampleLas(2, 0, 2);
    trailing.trailing = std::string(7, '\x7F');
    files.push_back(fixture::bytes(trailing));
    files.push_back(fixture::bytes(fuzz::sampleLas(2, 3, 0)));
    files.push_back(fixture::bytes(fuzz::sampleLas(1, 3, 1))); // type 0
    const std::string whole = fixture::bytes(fuzz::sampleLas(2, 1, 3));
    files.push_back(whole.substr(0, 150));              // inside the header
    files.push_back(whole.substr(0, whole.size() - 9)); // inside a record
    fixture::Las promises = fuzz::sampleLas(2, 1, 1);
    promises.pointCount = 4294967295;
    files.push_back(fixture::bytes(promises));
    fixture::Las offset = fuzz::sampleLas(2, 1, 1);
    offset.offsetToData = 100;
    files.push_back(fixture::bytes(offset));
    files.push_back("LASF");
    files.push_back("");
    return files;
}

void putLe(std::string &b, size_t at, uint64_t value, size_t bytes)
{
    for (size_t k = 0; k < bytes && at + k < b.size(); ++k)
        b[at + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
}

uint64_t le(const std::string &b, size_t at, size_t bytes)
{
    uint64_t v = 0;
    for (size_t k = bytes; k-- > 0;)
        v = v << 8 | (at + k < b.size() ? static_cast<unsigned char>(b[at + k]) : 0u);
    return v;
}

// A LAS 1.3 or 1.4 file and copies of it at the edges of the rules that
// those versions add: header size, offset, the two counts, EVLRs, the
// formats of each version, base record sizes, versions above 1.4.
std::vector<std::string> newerLasFiles(const std::string &las)
{
    std::vector<std::string> files = {las};
    const uint64_t minor = le(las, 25, 1);
    if (las.compare(0, 4, "LASF") != 0 || minor < 3 || minor > 4 ||
        las.size() < (minor == 4 ? 375u : 235u))
        return files;
    struct Field {
        size_t at;
        uint64_t value;
        size_t bytes;
    };
    auto edited = [&](std::initializer_list<Field> fields) {
        std::string b = las;
        for (const Field &f : fields)
            putLe(b, f.at, f.value, f.bytes);
        return b;
    };
    const uint64_t headerSize = le(las, 94, 2), offset = le(las, 96, 4), length = le(las, 105, 2);
    const uint64_t count = minor == 4 ? le(las, 247, 8) : le(las, 107, 4);
    const std::string variants[] = {
        edited({{94, headerSize - 1, 2}}),         // a header size below the version's
        edited({{96, headerSize - 1, 4}}),         // points inside the header
        edited({{105, length - 1, 2}}),            // a record one byte short, or fewer extra bytes
        edited({{105, length + 1, 2}}),            // one more extra byte: the records do not fit
        edited({{25, 5, 1}}),                      // LAS 1.5
        edited({{25, minor - 1, 1}}),              // the version before, its formats and header
        edited({{104, minor == 4 ? 11u : 6u, 1}}), // a format the version lacks
        minor == 4 ? edited({{247, count + 1, 8}, {107, 0, 4}}) // a record more than the
                   : edited({{107, count + 1, 4}}),             // file holds
    };
    files.insert(files.end(), std::begin(variants), std::end(variants));
    if (minor == 4) {
        files.push_back(edited({{107, count + 1, 4}}));      // a legacy count that differs
        files.push_back(edited({{107, 0, 4}}));              // legacy count 0: fine
        files.push_back(edited({{247, uint64_t{1} << 32, 8}, // more records than 32 bits
                                {107, 0, 4}}));              // count, held by no file
        files.push_back(edited({{243, 1, 4}, {235, offset + length, 8}})); // an EVLR in the points
        // An EVLR after the points: never read.
        std::string evlr = edited({{243, 1, 4}, {235, las.size(), 8}});
        files.push_back(evlr + std::string(60, '\x45'));
    }
    return files;
}

std::string words(std::initializer_list<int32_t> values)
{
    std::string s;
    for (int32_t v : values)
        s.append(reinterpret_cast<const char *>(&v), sizeof v);
    return s;
}

std::string doubles(std::initializer_list<double> values)
{
    std::string s;
    for (double v : values)
        s.append(reinterpret_cast<const char *>(&v), sizeof v);
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_seeds OUTPUT_DIR [LAS_FILE...]\n");
        return 2;
    }
    const fs::path out = argv[1];
    for (const std::string &las : lasFiles()) {
        seed(out / "check_las", las);
        seed(out / "tarvik_run", las);
        seed(out / "update_header", las);
        // No LASzip VLR: the LAZ target's checks meet LAS headers and cut files.
        seed(out / "laz_decode", las);
    }
    for (int a = 2; a < argc; ++a) {
        std::ifstream f(argv[a], std::ios::binary);
        if (!f) {
            std::fprintf(stderr, "make_seeds: cannot read %s\n", argv[a]);
            return 1;
        }
        const std::string las{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
        for (const std::string &seedFile : newerLasFiles(las))
            seed(out / "tarvik_run", seedFile);
    }
    for (const char *list :
         {"a.las", "a.las b.las e.las", "a.las\n\tb.las\r\n sub/d.las  a.las\n", "c.las c.las",
          "a.las c.las", "old.las", "bad.las", "cut.las", "notes.txt", "l.txt", "", " \n",
          "a.las missing.las", "sub", "./a.las sub/../b.las"})
        seed(out / "tarvik_list", list);
    // Selector bits: 1 doubles, 2 whole array, 4 one byte a value.
    const std::string sorts[] = {
        std::string("\x02\x00\x00\x0F", 4) + words({5, 3, 5, 1, 3, 5}),
        std::string("\x00\x01\x04\xFF", 4) + words({7, 7, 7, 7, INT32_MIN, INT32_MAX}),
        std::string("\x03\x00\x00\x0F", 4) + doubles({3, 3, 1, -0.0, 0.0, 1e300}),
        std::string("\x01\x02\x05\x00", 4) + doubles({2, 1, NAN, 4, -INFINITY, 5}),
        std::string("\x06\x00\x00\x0F", 4) + "\x01\x02\x03\x04\x05\x05\x04\x03\x02\x01",
        std::string("\x05\x03\x09\xFE", 4) + "\x80\x7F\x00\x00\xFF\x01\x80\x7F\x00\x10",
    };
    for (const std::string &s : sorts)
        seed(out / "quicksort", s);
    std::printf("%d seeds in %s\n", written, out.c_str());
    return 0;
}
