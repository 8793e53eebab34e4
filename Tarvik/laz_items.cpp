// Chunk starts of the item decoders: the first point's values become the
// predictions and every model starts afresh.
#include "laz_items.h"

namespace laz {

// Resets the decoder for a new chunk. The first point becomes the prediction for the next point,
// the filters and histories are emptied, and every model goes back to its starting state, so
// nothing from the previous chunk carries over.
void Point10v2::init(const unsigned char *first)
{
    last_.load(first);
    // The writer starts from the first point with its intensity taken as 0.
    last_.intensity = 0;
    lastIntensity_.fill(0);
    lastHeight_.fill(0);
    for (Median5 &m : medianX_)
        m.reset();
    for (Median5 &m : medianY_)
        m.reset();
    changed_.init();
    intensity_.init();
    scanAngle_[0].init();
    scanAngle_[1].init();
    pointSource_.init();
    dx_.init();
    dy_.init();
    z_.init();
    flags_.reset();
    classification_.reset();
    userData_.reset();
}

void GpsTime11v2::init(const unsigned char *first)
{
    time_.fill(0);
    // Only slot 0 takes the first point's 8 time bytes and the other slots stay zero; current_ and
    // newest_ both start at slot 0.
    std::memcpy(&time_[0], first, 8);
    lastDiff_.fill(0);
    extremes_.fill(0);
    current_ = newest_ = 0;
    multiplier_.init();
    afterZero_.init();
    diff_.init();
}

void Rgb12v2::init(const unsigned char *first)
{
    // The first point's 6 colour bytes are the prediction that changed_ and byteDiff_ code
    // against.
    std::memcpy(last_.data(), first, 6);
    changed_.init();
    for (auto &m : byteDiff_)
        m.init();
}

void Point10v1::init(const unsigned char *first)
{
    last_.load(first);
    lastDx_.fill(0);
    lastDy_.fill(0);
    // Starting slot_ at 0 makes the dx/dy histories fill from their first entry again.
    slot_ = 0;
    dx_.init();
    dy_.init();
    z_.init();
    intensity_.init();
    scanAngle_.init();
    pointSource_.init();
    changed_.init();
    flags_.reset();
    classification_.reset();
    userData_.reset();
}

void GpsTime11v1::init(const unsigned char *first)
{
    // Unlike GpsTime11v2, this keeps one time, one last difference and one extremes value rather
    // than arrays of them.
    std::memcpy(&time_, first, 8);
    lastDiff_ = 0;
    extremes_ = 0;
    multiplier_.init();
    afterZero_.init();
    diff_.init();
}

void Rgb12v1::init(const unsigned char *first)
{
    std::memcpy(last_.data(), first, 6);
    changed_.init();
    byte_.init();
}

} // namespace laz
