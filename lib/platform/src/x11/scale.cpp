// The desktop's scale: GDK_SCALE, else XSETTINGS Xft/DPI, else the Xft.dpi resource, over 96 dpi;
// what the desktop writes is checked before it is believed, and a malformed value is passed over.
#include "scale.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

namespace plat::scaling {

namespace {

constexpr double kBaseDpi = 96.0;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A whole number, optionally signed, with nothing else but spaces around it.
std::optional<long long> ParseInteger(std::string_view s) {
  s = Trim(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.size() > 9) return std::nullopt;  // nine digits are far beyond any scale
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

// A decimal number ("192", "120.5") with nothing else but spaces around it.
std::optional<double> ParseNumber(std::string_view s) {
  s = Trim(s);
  if (s.empty() || s.size() > 32) return std::nullopt;
  const std::string text(s);
  // Only digits and one point: strtod would also take hex, exponents, "inf" and "nan".
  if (std::count(text.begin(), text.end(), '.') > 1 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) ||
      text == ".")
    return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

double Clamp(double scale) { return std::clamp(scale, kMinScale, kMaxScale); }

int ToInt(double v) { return static_cast<int>(std::clamp(v, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX))); }

}  // namespace

std::optional<double> XftDpiResource(std::string_view text) {
  // One resource a line: "name:\tvalue". The last Xft.dpi line wins, as in the resource database.
  std::optional<double> found;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || Trim(line.substr(0, colon)) != "Xft.dpi") continue;
    const std::optional<double> v = ParseNumber(line.substr(colon + 1));
    found = v && *v > 0 ? v : std::nullopt;
  }
  return found;
}

double DesktopScale(std::optional<std::string_view> gdk_scale, std::optional<int32_t> xsettings_dpi,
                    std::optional<std::string_view> resource_manager) {
  if (gdk_scale && !Trim(*gdk_scale).empty()) {
    if (const std::optional<long long> v = ParseInteger(*gdk_scale)) return Clamp(static_cast<double>(*v));
  }
  if (xsettings_dpi && *xsettings_dpi > 0) return Clamp(*xsettings_dpi / 1024.0 / kBaseDpi);
  if (resource_manager) {
    if (const std::optional<double> dpi = XftDpiResource(*resource_manager)) return Clamp(*dpi / kBaseDpi);
  }
  return 1.0;
}

int ToDevice(long long v, double scale) { return ToDevicePixels(v, scale); }

int ToLogicalFloor(long long v, double scale) {
  if (scale == 1.0) return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
  // Pixel v lies in [ToDevice(u), ToDevice(u + 1)) of the largest u with u * scale < v + 0.5.
  return ToInt(std::ceil((static_cast<double>(v) + 0.5 - kScaleSlack) / scale) - 1);
}

int ToLogicalRound(long long v, double scale) {
  if (scale == 1.0) return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
  return ToInt(std::floor(static_cast<double>(v) / scale + 0.5));
}

int ToLogicalCeil(long long v, double scale) {
  if (scale == 1.0) return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
  // The smallest u with u * scale + 0.5 >= v, which is ToDevice(u) >= v.
  return ToInt(std::ceil((static_cast<double>(v) - 0.5 - kScaleSlack) / scale));
}

}  // namespace plat::scaling
