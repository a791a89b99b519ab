// The XSETTINGS wire format, read defensively: a settings manager is another program, and what
// it wrote is checked before it is believed. A malformed property means "no settings" (the
// classic look), never a crash.
#include "xsettings.h"

#include <algorithm>

namespace plat::xsettings {

namespace {

// A cursor over the property bytes. Every read checks Left() first and returns false without
// moving when too few bytes remain, so callers chain reads with && and stop at the first failure.
class Reader {
 public:
  Reader(std::span<const uint8_t> bytes, bool msb_first) : bytes_(bytes), msb_(msb_first) {}

  size_t Left() const { return bytes_.size() - pos_; }
  bool Skip(size_t n) {
    if (n > Left()) return false;
    pos_ += n;
    return true;
  }
  bool U8(uint8_t& out) {
    if (Left() < 1) return false;
    out = bytes_[pos_++];
    return true;
  }
  bool U16(uint16_t& out) {
    if (Left() < 2) return false;
    const uint16_t a = bytes_[pos_], b = bytes_[pos_ + 1];
    // For example, bytes 0x12 0x34 give 0x1234 MSB first and 0x3412 LSB first.
    out = static_cast<uint16_t>(msb_ ? (a << 8 | b) : (b << 8 | a));
    pos_ += 2;
    return true;
  }
  bool U32(uint32_t& out) {
    if (Left() < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      // MSB first takes the bytes at pos..pos+3 in order; LSB first takes them from pos+3 down, so
      // the first byte ends up lowest.
      const uint32_t byte = bytes_[pos_ + static_cast<size_t>(msb_ ? i : 3 - i)];
      out = out << 8 | byte;
    }
    pos_ += 4;
    return true;
  }
  // n bytes, then the padding to a multiple of four.
  bool Padded(size_t n, std::string& out) {
    // Rounds n up to a multiple of four: n=5 gives 8, n=8 stays 8. Testing n on its own still
    // refuses a huge n whose padded size wraps around.
    const size_t padded = n + ((4 - n % 4) % 4);
    if (n > Left() || padded > Left()) return false;
    out.assign(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
    pos_ += padded;
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  bool msb_;
};

// Only ASCII letters, digits, '_' and '/' pass, so "Net/ThemeName" is valid while an empty name,
// or one with a space or '-', is not.
bool ValidName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '/';
  });
}

// The least a setting takes: type, pad, name length, last-change serial, a 4-byte value.
constexpr size_t kSmallestSetting = 12;

}  // namespace

// A linear scan; when names repeat, the earlier setting wins.
const Setting* Settings::Find(std::string_view name) const {
  for (const Setting& s : settings) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

const char* ErrorText(Error error) {
  switch (error) {
    case Error::Ok: return "no error";
    case Error::TooShort: return "shorter than the XSETTINGS header";
    case Error::UnknownByteOrder: return "unknown byte order";
    case Error::TooManySettings: return "more settings announced than the data can hold";
    case Error::Truncated: return "a setting runs past the end of the data";
    case Error::UnknownType: return "unknown setting type";
    case Error::InvalidName: return "empty or malformed setting name";
  }
  return "unknown error";
}

ParseResult Parse(std::span<const uint8_t> bytes) {
  // The header is the byte order, three padding bytes, the serial and the count, 12 bytes in all,
  // so the header reads below cannot fail and their results go unchecked.
  if (bytes.size() < 12) return {std::nullopt, Error::TooShort};
  if (bytes[0] > 1) return {std::nullopt, Error::UnknownByteOrder};
  Reader in(bytes, bytes[0] == 1);
  Settings out;
  uint32_t count = 0;
  in.Skip(4);
  in.U32(out.serial);
  in.U32(count);
  // Each setting takes at least 12 bytes, so 40 bytes left allow at most 3. This bounds the
  // reserve before a huge announced count can drive it.
  if (count > in.Left() / kSmallestSetting) return {std::nullopt, Error::TooManySettings};
  out.settings.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    Setting s;
    uint8_t type = 0;
    uint16_t name_length = 0;
    if (!in.U8(type) || !in.Skip(1) || !in.U16(name_length)) return {std::nullopt, Error::Truncated};
    if (type > 2) return {std::nullopt, Error::UnknownType};
    s.type = static_cast<Setting::Type>(type);
    if (!in.Padded(name_length, s.name) || !in.U32(s.last_change_serial)) {
      return {std::nullopt, Error::Truncated};
    }
    if (!ValidName(s.name)) return {std::nullopt, Error::InvalidName};
    bool ok = false;
    switch (s.type) {
      case Setting::Type::Integer: {
        uint32_t v = 0;
        ok = in.U32(v);
        // The 32 bits are read unsigned and reinterpreted, so 0xFFFFFFFF becomes -1.
        s.integer = static_cast<int32_t>(v);
        break;
      }
      case Setting::Type::String: {
        uint32_t length = 0;
        ok = in.U32(length) && in.Padded(length, s.text);
        break;
      }
      case Setting::Type::Color:
        ok = in.U16(s.color[0]) && in.U16(s.color[1]) && in.U16(s.color[2]) && in.U16(s.color[3]);
        break;
    }
    // A failed value read discards every setting parsed so far.
    if (!ok) return {std::nullopt, Error::Truncated};
    out.settings.push_back(std::move(s));
  }
  // Bytes after the last counted setting are never looked at.
  return {std::move(out), Error::Ok};
}

bool AnnouncesTheme(const Settings& settings) {
  const Setting* theme = settings.Find("Net/ThemeName");
  // A theme name that is present but empty, or not a string, counts as no theme.
  return theme != nullptr && theme->type == Setting::Type::String && !theme->text.empty();
}

}  // namespace plat::xsettings
