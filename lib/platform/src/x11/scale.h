// The desktop's scale for a program that declares no DPI awareness, and the rounding that maps
// the program's 96-dpi (logical) coordinates to the screen's pixels and back. Pure functions,
// no X connection, so the decision is tested on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/surface.h"

namespace plat::scaling {

// The smallest and largest scale the program follows: a smaller one would shrink the layout,
// a larger one is a mistake in the desktop's settings rather than a screen.
inline constexpr double kMinScale = 1.0;
inline constexpr double kMaxScale = 4.0;

// What the desktop says, each source absent when it says nothing:
//   gdk_scale         the GDK_SCALE variable: a whole number
//   xsettings_dpi     XSETTINGS Xft/DPI: dots per inch times 1024 (0 or less: no value)
//   resource_manager  the RESOURCE_MANAGER text, whose Xft.dpi line gives dots per inch
// The first source that holds a well-formed value decides; a malformed one is passed over.
// The scale is that value over 96 dpi (GDK_SCALE's number itself), within [kMinScale, kMaxScale];
// 1 when no source decides.
double DesktopScale(std::optional<std::string_view> gdk_scale, std::optional<int32_t> xsettings_dpi,
                    std::optional<std::string_view> resource_manager);

// The Xft.dpi value of a resource database's text ("Xft.dpi:\t192"), when it is a positive
// finite number.
std::optional<double> XftDpiResource(std::string_view resource_manager);

// Logical coordinate -> device pixel: round(v * scale), halves away from minus infinity.
// Exact at scale 1.
int ToDevice(long long v, double scale);
// Device pixel -> the logical unit whose pixels [ToDevice(u), ToDevice(u + 1)) hold it.
int ToLogicalFloor(long long v, double scale);
// Device length or position -> the nearest logical one: round(v / scale).
int ToLogicalRound(long long v, double scale);
// The smallest logical coordinate u with ToDevice(u) >= v: a logical edge that reaches pixel v.
int ToLogicalCeil(long long v, double scale);

}  // namespace plat::scaling
