// Arithmetic on the host's rectangle edges that stays defined for any value the host sends.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

/// high - low with 32-bit wrap-around: absurd edges give a defined, if useless, extent.
inline int32_t WrappedExtent(int32_t low, int32_t high) {
    return static_cast<int32_t>(static_cast<uint32_t>(high) - static_cast<uint32_t>(low));
}

/// base + extent with 32-bit wrap-around.
inline int32_t WrappedEdge(int32_t base, int32_t extent) {
    return static_cast<int32_t>(static_cast<uint32_t>(base) + static_cast<uint32_t>(extent));
}

/// `value` truncated toward zero, saturated to the 32-bit range; NaN gives 0.
inline int32_t TruncateToInt32(float value) {
    if (std::isnan(value))
        return 0;
    if (value >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}
