// A LAZ file opened for the codec's tests: its header, its LASzip VLR as
// inspect read it, its chunk table and its records, through the codec's
// public routines alone.
#pragma once

#include "laz_codec.h"
#include "process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string readBytes(const std::string &path) { return testsupport::readFile(path); }

class LazFile {
public:
    explicit LazFile(const std::string &path) : fd_(open(path.c_str(), O_RDONLY))
    {
        struct stat st = {};
        if (fd_ >= 0 && fstat(fd_, &st) == 0 &&
            pread(fd_, &header_, sizeof header_, 0) == static_cast<ssize_t>(sizeof header_))
            size_ = static_cast<uint64_t>(st.st_size);
        else
            ADD_FAILURE() << "cannot read the header of " << path;
    }
    ~LazFile()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    LazFile(const LazFile &) = delete;
    LazFile &operator=(const LazFile &) = delete;

    laz::Fault inspect(laz::ChunkList *chunks = nullptr, uint64_t mostKept = laz::kMostKeptChunks)
    {
        return laz::inspect(fd_, header_, size_, vlr_, chunks, mostKept);
    }
    // Every chunk of a file that passed inspect, through one decoder, `batch`
    // records a call, each batch handed to `take`. Returns the first fault.
    using Take = std::function<void(const unsigned char *records, size_t bytes)>;
    laz::Fault decode(laz::ChunkDecoder &decoder, const Take &take, size_t batch = 4096,
                      uint32_t layers = laz::kAllLayers)
    {
        laz::ChunkTable table;
        if (!table.open(fd_, header_, size_, vlr_))
            return table.fault();
        // Records of the file's length: a format's fields and any extra bytes.
        std::vector<unsigned char> records(batch * header_.PointDataRecordLength);
        laz::Chunk chunks[5]; // a small batch: the table is streamed
        size_t got;
        while ((got = table.next(chunks)) > 0) {
            for (size_t c = 0; c < got; ++c) {
                if (!decoder.begin(fd_, vlr_, chunks[c], layers))
                    return decoder.fault();
                size_t n;
                while ((n = decoder.decode(records.data(), batch)) > 0)
                    take(records.data(), n * decoder.recordSize());
                if (!decoder.fault().empty())
                    return decoder.fault();
            }
        }
        return table.fault();
    }
    laz::Fault decode(laz::ChunkDecoder &decoder, std::string &out,
                      uint32_t layers = laz::kAllLayers)
    {
        return decode(
            decoder,
            [&](const unsigned char *r, size_t bytes) {
                out.append(reinterpret_cast<const char *>(r), bytes);
            },
            4096, layers);
    }
    // The chunks through a table opened on descriptor `fd` (with `kept`, the
    // list inspect kept), `batch` at a time.
    std::vector<laz::Chunk> chunks(size_t batch, const laz::ChunkList *kept = nullptr)
    {
        return chunksThrough(fd_, batch, kept);
    }
    std::vector<laz::Chunk> chunksThrough(int fd, size_t batch, const laz::ChunkList *kept)
    {
        laz::ChunkTable table;
        std::vector<laz::Chunk> all;
        EXPECT_TRUE(table.open(fd, header_, size_, vlr_, kept)) << table.fault();
        std::vector<laz::Chunk> some(batch);
        while (size_t got = table.next(some))
            all.insert(all.end(), some.begin(), some.begin() + static_cast<long>(got));
        EXPECT_EQ(table.fault(), "");
        return all;
    }

    int fd() const { return fd_; }
    uint64_t size() const { return size_; }
    const LAS12Header &header() const { return header_; }
    const laz::Vlr &vlr() const { return vlr_; }

private:
    int fd_;
    LAS12Header header_{};
    uint64_t size_ = 0;
    laz::Vlr vlr_;
};

} // namespace
