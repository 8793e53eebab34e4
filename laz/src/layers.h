// What every layer of a layered chunk (compressor 3) shares: the point
// context that the returns/XY layer hands to the others, and the rule by
// which an item changes between the four scanner-channel contexts.
//
// A layered chunk keeps up to four sets of models and last values, one per
// scanner channel, so that interleaved channels are each predicted from their
// own previous point. Which set a point uses is decided by the returns/XY
// layer alone; every other layer is a separate arithmetic stream that only
// follows it. So each layer can be decoded on its own, a batch of points at a
// time, from what the returns/XY layer noted per point, or skipped entirely.
#pragma once

#include "arithmetic.h"
#include "laz_codec.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace laz {

// Field offsets of the LAS 1.4 point (point formats 6 to 10), as the POINT14
// item and its raw first point hold it.
namespace p14 {
inline constexpr size_t kX = 0, kY = 4, kZ = 8, kIntensity = 12, kReturns = 14, kFlags = 15,
                        kClassification = 16, kUserData = 17, kScanAngle = 18, kPointSource = 20,
                        kGpsTime = 22, kSize = 30;
// Byte 15: classification flags (bits 0-3), scanner channel (4-5), scan
// direction (6), edge of flight line (7).
inline constexpr unsigned kChannelShift = 4;
inline constexpr uint8_t kChannelBits = 0x30;
} // namespace p14

inline uint32_t channelOf(const unsigned char *record)
{
    return record[p14::kFlags] >> p14::kChannelShift & 3u;
}

// One layer's stream while it is decoded: its coder and where its bytes come
// from.
struct LayerInput {
    Decoder dec;
    ByteSource *source = nullptr;
};

// What the returns/XY layer tells the other layers about one point.
struct PointContext {
    uint8_t channel;     // the scanner channel: the context of POINT14's own layers
    uint8_t itemContext; // the context that the items after POINT14 are handed
    uint8_t bits;        // kReturnKind bits and the three kChanged flags
    uint8_t zContext;    // the Z corrector's context, from the bit lengths of dx and dy
    uint8_t level;       // min(|n - r|, 7): which last Z predicts this one
};
// Bits 0-1 of PointContext::bits: 2 for a first return, 1 for a last one
// (3 for a single return).
inline constexpr uint8_t kReturnKind = 3;
inline constexpr uint8_t kGpsTimeChanged = 4, kScanAngleChanged = 8, kPointSourceChanged = 16;

// The four scanner-channel contexts of one layer, each a Context: the
// layer's models and last values. A context is made ready (its models
// afresh, its last values from the context in use) the first time a chunk
// switches to it; after that it keeps its own. A Context has
//
//     using Value = ...;          // what a context is started from
//     void start(const Value &);  // models afresh, last values from it
//     Value handed() const;       // what it starts a context new to the chunk from
//
// Items after POINT14 change context as their item version says. Version 4
// predicts every point from the last one of the context it switches to.
// Version 3, as LASzip wrote it, does so only when that context is new: on a
// switch back to a context already in use, that one point is still predicted
// from, and stored into, the last values of the context it left (its models
// are the new context's). Writers of version 3 did the same, so a reader must.
template <class Context> class ChannelLayer {
public:
    using Kind = Context;
    using Value = typename Context::Value;

    // Starts a chunk in `context`, from the value of the chunk's first point.
    void start(uint32_t context, const Value &first)
    {
        current_ = context;
        ready_ = 1u << context;
        contexts_[context].start(first);
    }
    // Switches to `context` for the next point and returns the context whose
    // last values predict it: that one, or with `stale` (version 3) the one
    // left when `context` was in use already.
    LAZ_INLINE Context &enter(uint32_t context, bool stale = false)
    {
        // Channels may alternate at every point, where a branch on the switch
        // would go astray half the time: the common paths are selections.
        const uint32_t left = current_;
        current_ = context;
        if (!(ready_ >> context & 1)) [[unlikely]] {
            ready_ |= 1u << context;
            contexts_[context].start(contexts_[left].handed());
            return contexts_[context];
        }
        return contexts_[stale ? left : context];
    }
    // The context whose models code the next point.
    uint32_t current() const { return current_; }
    Context &operator[](uint32_t context) { return contexts_[context]; }

private:
    std::array<Context, 4> contexts_;
    uint32_t current_ = 0;
    uint32_t ready_ = 0; // bit c: context c is in use in this chunk
};

// An item after POINT14 (colour, NIR, wave packet, one extra byte): a layer
// of its own, in the contexts that the returns/XY layer hands the items
// (PointContext::itemContext), predicted as the item's version says. Its
// Coding says how one point of the item is coded:
//
//     static constexpr size_t kSize;    // the item's bytes in a record
//     struct Models { void init(); };   // the models of one context
//     LAZ_INLINE static void read(Decoder &, Models &, const unsigned char *last,
//                                 unsigned char *out);
//         // decodes a point into out[0, kSize) from the last point's bytes
//
// run() is defined below for the item's own file to instantiate, where its
// read() is inlined into the loop.
template <class Coding> class ItemLayer {
public:
    // `first`: the item's bytes in the chunk's first point; `context`: the
    // context the returns/XY layer began in; `stale`: version 3's switching.
    void init(const unsigned char *first, uint32_t context, bool stale)
    {
        stale_ = stale;
        Bytes bytes;
        std::memcpy(bytes.data(), first, bytes.size());
        contexts_.start(context, bytes);
    }
    // `out`: the item's bytes in the first of the n records.
    void run(Decoder &dec, ByteSource &source, unsigned char *out, size_t stride,
             const PointContext *points, size_t n);

private:
    using Bytes = std::array<unsigned char, Coding::kSize>;
    struct Context {
        using Value = Bytes;
        typename Coding::Models models;
        Bytes last;
        void start(const Bytes &from)
        {
            models.init();
            last = from;
        }
        const Bytes &handed() const { return last; }
    };
    ChannelLayer<Context> contexts_;
    bool stale_ = false;
};

template <class Coding>
void ItemLayer<Coding>::run(Decoder &decoder, ByteSource &source, unsigned char *out, size_t stride,
                            const PointContext *points, size_t n)
{
    // A local copy, which no store into the records can touch.
    Decoder dec = decoder;
    for (size_t i = 0; i < n; ++i, out += stride) {
        dec.keepFed(source);
        // The models are the current context's; only the last values may be
        // another's (see ChannelLayer).
        Bytes &last = contexts_.enter(points[i].itemContext, stale_).last;
        Coding::read(dec, contexts_[contexts_.current()].models, last.data(), out);
        std::memcpy(last.data(), out, last.size());
    }
    decoder = dec;
}

} // namespace laz
