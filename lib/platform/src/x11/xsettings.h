// The XSETTINGS wire format (the _XSETTINGS_SETTINGS property a desktop's settings manager
// keeps): bytes in, settings or the reason they are malformed out. A pure function, no X
// connection, so it is tested and fuzzed on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plat::xsettings {

struct Setting {
  enum class Type : uint8_t { Integer = 0, String = 1, Color = 2 };
  std::string name;
  Type type = Type::Integer;
  uint32_t last_change_serial = 0;
  int32_t integer = 0;                // Integer
  std::string text;                   // String (bytes as sent; UTF-8 by convention)
  uint16_t color[4] = {0, 0, 0, 0};   // Color: red, green, blue, alpha
};

struct Settings {
  uint32_t serial = 0;
  std::vector<Setting> settings;  // in the order sent
  // The first setting with this name; nullptr when absent.
  const Setting* Find(std::string_view name) const;
};

enum class Error {
  Ok,
  TooShort,        // shorter than the 12-byte header
  UnknownByteOrder,    // first byte neither 0 (LSB first) nor 1 (MSB first)
  TooManySettings, // the count cannot fit in the bytes that follow
  Truncated,       // a setting runs past the end
  UnknownType,         // a setting type other than integer, string or colour
  InvalidName,         // an empty name, or one with bytes outside [A-Za-z0-9_/]
};
const char* ErrorText(Error error);

struct ParseResult {
  std::optional<Settings> settings;  // set exactly when error is Ok
  Error error = Error::Ok;
};

// Parses the whole property. Every length is checked against the bytes left, so any input,
// however malformed, gives settings or an error; bytes after the last setting are ignored.
ParseResult Parse(std::span<const uint8_t> bytes);

// The desktop announces a theme: Net/ThemeName is a non-empty string.
bool AnnouncesTheme(const Settings& settings);

}  // namespace plat::xsettings
