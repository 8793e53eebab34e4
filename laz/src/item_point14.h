// The LAS 1.4 point (POINT14, 30 bytes) in LASzip's layered coding, item
// versions 3 and 4 (version 2, from an early writer, is read as 3). Its
// fields are nine layers, each its own arithmetic stream:
//
//     returns and XY | Z | classification | flags | intensity | scan angle |
//     user data | point source | GPS time
//
// The first holds, per point, which fields changed, the scanner channel, the
// return number and count, and X and Y; every other layer is decoded from its
// own stream with what the first noted (PointContext), so any of them may be
// skipped. A layer of no bytes did not change in the chunk: its field keeps
// the value of the chunk's first point.
//
// The contexts, predictions and their quirks are those of LASzip's writer.
#pragma once

#include "arithmetic.h"
#include "layers.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace laz {

// The nine layers of a chunk's POINT14 items, decoded together point by
// point: each layer is a dependency chain of its own (its coder's state), so
// the processor overlaps the layers asked for with the returns/XY layer.
class Point14Decoder {
public:
    Point14Decoder();
    ~Point14Decoder();
    Point14Decoder(const Point14Decoder &) = delete;
    Point14Decoder &operator=(const Point14Decoder &) = delete;

    // Starts on the chunk's raw first point, to decode the returns/XY layer
    // and those of `layers` (Layers bits). `itemsEveryPoint`: version 4
    // hands the items after POINT14 the channel of every point; version 3
    // only of a point where it changed, and 0 for the others (its reader's
    // context variable began each point at 0). std::bad_alloc when the
    // models' memory cannot be had.
    void init(const unsigned char *first, bool itemsEveryPoint, uint32_t layers);
    // Decodes the next n points into their records, `stride` bytes apart,
    // each layer k from in[k], and notes their contexts for the items after.
    void run(LayerInput *in, unsigned char *records, size_t stride, PointContext *points, size_t n);

private:
    struct Layers;

    std::unique_ptr<Layers> layers_;
    uint32_t active_ = 0;
};

} // namespace laz
