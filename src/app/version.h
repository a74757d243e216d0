#pragma once

namespace km {

inline constexpr char kPlayerVersion[] = "1.4.0";
// The highest "format_version" of a show bundle this player opens.
inline constexpr int kBundleFormatMax = 1;

} // namespace km
