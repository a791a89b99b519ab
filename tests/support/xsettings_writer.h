// Writes an XSETTINGS property (_XSETTINGS_SETTINGS) as a settings manager does, in either byte
// order, for the parser's tests and for tests that play the desktop's settings manager.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace testsupport {

// Header layout: a byte-order byte, three zero bytes, the serial, then the count at byte 8. Each
// setting is a type byte, a zero byte, the name length, the padded name, a serial, then the value.
// Every adder returns *this, so calls chain.
class XSettingsWriter {
 public:
  explicit XSettingsWriter(bool msb_first, uint32_t serial = 7) : msb_(msb_first) {
    // The first byte is 1 for most significant byte first and 0 otherwise. U16 and U32 use the
    // same flag.
    out_ = {static_cast<uint8_t>(msb_first ? 1 : 0), 0, 0, 0};
    U32(serial);
    U32(0);  // the count, patched as settings are added
  }
  XSettingsWriter& Int(const std::string& name, int32_t v) {
    Head(0, name);
    U32(static_cast<uint32_t>(v));
    return Count();
  }
  XSettingsWriter& Str(const std::string& name, const std::string& v) {
    Head(1, name);
    U32(static_cast<uint32_t>(v.size()));
    Padded(v);
    return Count();
  }
  XSettingsWriter& Color(const std::string& name, uint16_t r, uint16_t g, uint16_t b, uint16_t a) {
    Head(2, name);
    for (uint16_t v : {r, g, b, a}) U16(v);
    return Count();
  }
  // Bytes go in as given and the count is left unchanged, so a test can append anything after the
  // settings.
  XSettingsWriter& Raw(std::initializer_list<uint8_t> bytes) {
    out_.insert(out_.end(), bytes);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return out_; }

 private:
  void Head(uint8_t type, const std::string& name) {
    out_.push_back(type);
    out_.push_back(0);
    U16(static_cast<uint16_t>(name.size()));
    Padded(name);
    // Every setting gets the same last-change serial, 42.
    U32(42);  // last-change serial
  }
  // Rewrites bytes 8 to 11 with the new count in the writer's byte order. For example, a count of
  // 3 is 03 00 00 00 least significant first, and 00 00 00 03 most significant first.
  XSettingsWriter& Count() {
    ++count_;
    const size_t at = 8;
    for (int i = 0; i < 4; ++i) {
      out_[at + static_cast<size_t>(i)] =
          static_cast<uint8_t>(count_ >> (msb_ ? 24 - 8 * i : 8 * i));
    }
    return *this;
  }
  void U16(uint16_t v) {
    out_.push_back(static_cast<uint8_t>(msb_ ? v >> 8 : v));
    out_.push_back(static_cast<uint8_t>(msb_ ? v : v >> 8));
  }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(v >> (msb_ ? 24 - 8 * i : 8 * i)));
  }
  // Pads with zeros to a multiple of four. A 5-byte string gets 3 zero bytes; an 8-byte string
  // gets none.
  void Padded(const std::string& s) {
    out_.insert(out_.end(), s.begin(), s.end());
    out_.resize(out_.size() + (4 - s.size() % 4) % 4, 0);
  }
  bool msb_;
  uint32_t count_ = 0;
  std::vector<uint8_t> out_;
};

}  // namespace testsupport
