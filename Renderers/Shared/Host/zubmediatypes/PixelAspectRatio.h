// Pixel aspect ratio as an unsigned 32-bit numerator and denominator.
#pragma once

#include <cstdint>

namespace zubmediatypes {

// Holds a numerator and denominator exactly as given, neither reduced nor checked, so a caller
// that divides must first rule out a zero denominator.
class PixelAspectRatio {
public:
    constexpr PixelAspectRatio() = default;  // the "unknown" value 0:0
    constexpr PixelAspectRatio(uint32_t num, uint32_t den) : num_(num), den_(den) {}
    void SetValue(uint32_t num, uint32_t den) {
        num_ = num;
        den_ = den;
    }
    constexpr uint32_t GetNumerator() const { return num_; }
    constexpr uint32_t GetDenominator() const { return den_; }
    // Compares field by field, not by the ratio expressed: 1:1 and 2:2 are unequal.
    friend constexpr bool operator==(const PixelAspectRatio& a, const PixelAspectRatio& b) {
        return a.num_ == b.num_ && a.den_ == b.den_;
    }
    friend constexpr bool operator!=(const PixelAspectRatio& a, const PixelAspectRatio& b) {
        return !(a == b);
    }

private:
    uint32_t num_ = 0;
    uint32_t den_ = 0;
};
static_assert(sizeof(PixelAspectRatio) == 8, "PixelAspectRatio is 8 bytes");

// Equal to a default-constructed object; comparing with it matches 0:0 only, so 0:1 or 1:0 is not
// caught.
constexpr PixelAspectRatio kPixelAspectRatio_Unknown{};

}  // namespace zubmediatypes
