#include "zubmediatypes/TickTime.h"

namespace zubmediatypes {

TickTime TickTime::AlignToFrame(const FrameRate& rate) const {
    const int64_t duration = rate.ticksPerFrame;
    if (duration <= 0)
        return *this;
    int64_t remainder = ticks_ % duration;
    if (remainder < 0)
        remainder += duration;
    // The frame start of a time near the bottom of the range may not be representable.
    if (ticks_ < kTime_Min + remainder)
        return TickTime(kTime_Min);
    return TickTime(ticks_ - remainder);
}

}  // namespace zubmediatypes
