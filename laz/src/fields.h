// What the container's readers share: little-endian fields, reads at an
// offset, and the pieces of their fault texts.
#pragma once

#include "file_layer.h"
#include "formatted.h"
#include "laz_codec.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace laz {

using ull = unsigned long long;
using korvane::formatted;

inline uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline uint32_t le32(const unsigned char *p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline uint64_t le64(const unsigned char *p)
{
    return uint64_t{le32(p)} | uint64_t{le32(p + 4)} << 32;
}

// All `n` bytes at `offset`, or false: the file ends before them, or cannot
// be read (the container's checks refuse the file either way).
inline bool readAt(int fd, void *out, size_t n, uint64_t offset)
{
    return korvane::readFully(fd, out, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
}

// "1 chunk", "2 chunks".
inline std::string count(uint64_t n, const char *noun)
{
    return formatted("%llu %s%s", ull{n}, noun, n == 1 ? "" : "s");
}

// A fault of one chunk: "its chunk at byte 1305 (256 points in 8579 bytes) "
// and what is wrong with it.
inline std::string chunkFault(const Chunk &chunk, const std::string &what)
{
    return formatted("its chunk at byte %llu (%s in %s) ", ull{chunk.offset},
                     count(chunk.points, "point").c_str(), count(chunk.bytes, "byte").c_str()) +
           what;
}

// Whether a VLR's chunks vary in size, their points given by the chunk
// table: a chunk size of 0xFFFFFFFF says so, and so does 0 to LASzip (COPC
// writers give either).
inline bool variableChunks(const Vlr &vlr)
{
    return vlr.chunkSize == kVariableChunks || vlr.chunkSize == 0;
}

// A VLR that never passed checkVlr.
inline constexpr char kUncheckedItems[] = "its LASzip VLR names items that cannot be decoded";

// The arithmetic coder's four bytes of start value: with the raw first point,
// the least a chunk holds.
inline constexpr uint64_t kCoderStartBytes = 4;

} // namespace laz
