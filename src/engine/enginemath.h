#pragma once
// Two small rules the whole engine shares: the clamp to 0..1 and the remainder that never
// goes negative.

#include <cstdint>

namespace km {

// x when 0 < x < 1; 0 at or below 0; 1 at or above 1 and for NaN.
inline double clamp01(double x)
{
    if (x > 0 && x < 1)
        return x;
    return x <= 0 ? 0.0 : 1.0;
}

// a mod m in 0..m-1 for m > 0, also when a is negative.
inline std::int64_t floorMod(std::int64_t a, std::int64_t m)
{
    const std::int64_t r = a % m;
    return r < 0 ? r + m : r;
}

} // namespace km
