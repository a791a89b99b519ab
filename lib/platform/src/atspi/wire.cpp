// D-Bus's wire format for the session bus question: see wire.h. Offsets are aligned from the
// message's start, as the format's alignment rules count them.
#include "atspi/wire.h"

namespace plat::atspi::wire {

namespace {

// Header field codes. Only these are written, and of those read only the reply serial and the
// signature are kept.
enum FieldCode : uint8_t { kPath = 1, kInterface = 2, kMember = 3, kReplySerial = 5, kDestination = 6, kSignature = 8 };
constexpr uint8_t kNoAutoStart = 0x2;
// Four single bytes followed by three 32-bit numbers. The fields' length sits at offset 12, and
// the fields array starts at 16.
constexpr size_t kFixedHeader = 16;  // byte order, type, flags, version, body length, serial, fields' length

// Rounds n up to a multiple of to; for example Align(77, 8) is 80.
size_t Align(size_t n, size_t to) { return (n + to - 1) / to * to; }

class Out {
 public:
  void Pad(size_t to) { s_.resize(Align(s_.size(), to), '\0'); }
  void Byte(uint8_t b) { s_.push_back(static_cast<char>(b)); }
  void U32(uint32_t v) {
    Pad(4);
    // Little-endian byte order, matching the 'l' byte-order mark that MethodCall writes.
    for (int i = 0; i < 4; ++i) Byte(static_cast<uint8_t>(v >> (8 * i)));
  }
  void String(std::string_view v) {  // 's' and 'o'
    U32(static_cast<uint32_t>(v.size()));
    s_.append(v);
    Byte(0);
  }
  void Signature(std::string_view v) {  // 'g'
    Byte(static_cast<uint8_t>(v.size()));
    s_.append(v);
    Byte(0);
  }
  // Each header field is an 8-aligned struct of a code byte and a variant: the one-letter
  // signature of its type, then the value.
  void Field(FieldCode code, char type, std::string_view v) {
    Pad(8);
    Byte(code);
    Signature(std::string_view(&type, 1));
    if (type == 'g') Signature(v);
    else String(v);
  }
  std::string& str() { return s_; }

 private:
  std::string s_;
};

class In {
 public:
  In(std::string_view bytes, bool big_endian, size_t pos = 0) : b_(bytes), big_(big_endian), pos_(pos) {}
  bool Pad(size_t to) {
    const size_t end = Align(pos_, to);
    if (end > b_.size()) return false;
    // The format requires padding bytes to be zero; any other byte makes the message invalid.
    for (; pos_ < end; ++pos_)
      if (b_[pos_] != '\0') return false;
    return true;
  }
  bool Fixed(size_t size, uint64_t* v) {
    if (!Pad(size) || b_.size() - pos_ < size) return false;
    uint64_t x = 0;
    for (size_t i = 0; i < size; ++i) {
      // Big-endian reads bytes in order, little-endian reads them reversed; for example 01 00 00
      // 00 in little-endian gives 1.
      const auto byte = static_cast<uint8_t>(b_[pos_ + (big_ ? i : size - 1 - i)]);
      x = (x << 8) | byte;
    }
    pos_ += size;
    *v = x;
    return true;
  }
  // A string-like value: 's' and 'o' with a 32-bit length, 'g' with an 8-bit one; NUL-ended.
  bool Text(char type, std::string* v) {
    uint64_t n = 0;
    // The stated length must fit in what remains, with one more byte left for the terminating NUL.
    if (!Fixed(type == 'g' ? 1 : 4, &n) || n > b_.size() - pos_ || b_.size() - pos_ - n < 1) return false;
    if (b_[pos_ + n] != '\0') return false;
    v->assign(b_.substr(pos_, n));
    pos_ += n + 1;
    // A NUL inside the text is refused, even though the terminator is in place.
    return v->find('\0') == std::string::npos;
  }
  size_t pos() const { return pos_; }

 private:
  std::string_view b_;
  bool big_;
  size_t pos_;
};

// The size of a fixed-size basic type, 0 for a string-like one, nullopt for any other.
std::optional<size_t> BasicSize(char type) {
  switch (type) {
    case 'y': return 1;
    case 'n': case 'q': return 2;
    case 'b': case 'i': case 'u': case 'h': return 4;
    case 'x': case 't': case 'd': return 8;
    case 's': case 'o': case 'g': return 0;
    default: return std::nullopt;
  }
}

}  // namespace

std::string MethodCall(uint32_t serial, std::string_view destination, std::string_view path,
                       std::string_view interface, std::string_view member,
                       const std::vector<std::string_view>& string_args, bool no_auto_start) {
  Out body;
  for (std::string_view a : string_args) body.String(a);
  Out m;
  m.Byte('l');
  m.Byte(kMethodCall);
  m.Byte(no_auto_start ? kNoAutoStart : 0);
  m.Byte(1);
  m.U32(static_cast<uint32_t>(body.str().size()));
  m.U32(serial);
  // The size of the fields is not known until they are written, so it is left as zero here and
  // patched below.
  m.U32(0);  // the fields' length, once known
  m.Field(kPath, 'o', path);
  if (!interface.empty()) m.Field(kInterface, 's', interface);
  m.Field(kMember, 's', member);
  if (!destination.empty()) m.Field(kDestination, 's', destination);
  // One 's' per argument; GetAll's single argument gives "s". Calls without arguments carry no
  // signature field.
  if (!string_args.empty()) m.Field(kSignature, 'g', std::string(string_args.size(), 's'));
  const auto fields = static_cast<uint32_t>(m.str().size() - kFixedHeader);
  // Patches offsets 12 to 15 in the same little-endian order as U32. The count excludes the
  // padding written next.
  for (int i = 0; i < 4; ++i) m.str()[12 + i] = static_cast<char>(fields >> (8 * i));
  // The body must start at an 8-aligned offset, whatever length the fields ended at.
  m.Pad(8);
  m.str().append(body.str());
  return m.str();
}

std::optional<size_t> MessageLength(std::string_view bytes) {
  // Under 16 bytes only the first byte can be checked, so any other shortfall simply means waiting
  // for more.
  if (bytes.size() < kFixedHeader) {
    // The byte-order mark is the first thing to be wrong.
    if (!bytes.empty() && bytes[0] != 'l' && bytes[0] != 'B') return std::nullopt;
    return 0;
  }
  // bytes[3] is the protocol version, which must be 1.
  if ((bytes[0] != 'l' && bytes[0] != 'B') || bytes[3] != 1) return std::nullopt;
  // With 16 bytes present and position 4 already aligned, the three reads below cannot fail.
  In in(bytes, bytes[0] == 'B', 4);
  uint64_t body = 0, serial = 0, fields = 0;
  in.Fixed(4, &body);
  in.Fixed(4, &serial);
  in.Fixed(4, &fields);
  // Each part is capped before they are added, so the sum below stays small.
  if (body > kMaxMessage || fields > kMaxMessage) return std::nullopt;
  // For example a fields length of 61 and a body of 40 give Align(77, 8) + 40 = 120.
  const size_t total = Align(kFixedHeader + fields, 8) + body;
  if (total > kMaxMessage) return std::nullopt;
  return bytes.size() < total ? 0 : total;
}

std::optional<Message> ParseMessage(std::string_view bytes) {
  const std::optional<size_t> length = MessageLength(bytes);
  if (!length || *length == 0 || *length != bytes.size()) return std::nullopt;
  Message m;
  m.big_endian = bytes[0] == 'B';
  m.type = static_cast<uint8_t>(bytes[1]);
  In in(bytes, m.big_endian, 4);
  uint64_t body_length = 0, serial = 0, fields_length = 0;
  in.Fixed(4, &body_length);
  in.Fixed(4, &serial);
  in.Fixed(4, &fields_length);
  // Refuses unknown message types and serial 0, which the format does not allow.
  if (m.type < kMethodCall || m.type > kSignal || serial == 0) return std::nullopt;
  const size_t fields_end = kFixedHeader + fields_length;
  while (in.pos() < fields_end) {
    uint64_t code = 0;
    std::string type;
    // Each field's variant must hold a single type code; container types are refused.
    if (!in.Pad(8) || !in.Fixed(1, &code) || !in.Text('g', &type) || type.size() != 1) return std::nullopt;
    const std::optional<size_t> size = BasicSize(type[0]);
    if (!size) return std::nullopt;
    uint64_t number = 0;
    std::string text;
    // Fields with other codes are still read past, so that the fields that follow stay in step.
    if (*size == 0 ? !in.Text(type[0], &text) : !in.Fixed(*size, &number)) return std::nullopt;
    if (code == kReplySerial) {
      if (type != "u" || number == 0) return std::nullopt;
      m.reply_serial = static_cast<uint32_t>(number);
    } else if (code == kSignature) {
      if (type != "g") return std::nullopt;
      m.signature = std::move(text);
    }
  }
  // The last field must end exactly where the fields' length says, and the padding up to the body
  // must be zero.
  if (in.pos() != fields_end || !in.Pad(8)) return std::nullopt;
  // The body must fill the rest of the message exactly as its declared length says.
  if (bytes.size() - in.pos() != body_length) return std::nullopt;
  m.body.assign(bytes.substr(in.pos()));
  return m;
}

std::optional<bool> StatusEnabled(const Message& m) {
  if (m.signature != "a{sv}") return std::nullopt;
  // The body starts 8-aligned in its message, so alignment counts from its start here too.
  In in(m.body, m.big_endian);
  uint64_t length = 0;
  // The array's entries are 8-aligned dict entries, so padding follows the length even when the
  // array is empty.
  if (!in.Fixed(4, &length) || !in.Pad(8) || length > m.body.size() - in.pos()) return std::nullopt;
  const size_t end = in.pos() + length;
  bool enabled = false;
  while (in.pos() < end) {
    std::string key, type;
    if (!in.Pad(8) || !in.Text('s', &key) || !in.Text('g', &type)) return std::nullopt;
    // A multi-character signature such as "as" is a container, and BasicSize cannot size it.
    const std::optional<size_t> size = type.size() == 1 ? BasicSize(type[0]) : std::nullopt;
    if (!size) break;  // a container: not one of these properties, and no need to read on
    uint64_t number = 0;
    std::string text;
    if (*size == 0 ? !in.Text(type[0], &text) : !in.Fixed(*size, &number)) return std::nullopt;
    // A boolean is valid only as 0 or 1.
    if (type == "b" && number > 1) return std::nullopt;
    if (type == "b" && number == 1 && (key == "IsEnabled" || key == "ScreenReaderEnabled")) enabled = true;
  }
  // The last entry ran past the array's declared end.
  if (in.pos() > end) return std::nullopt;
  return enabled;
}

std::optional<std::string> SingleString(const Message& m) {
  if (m.signature != "s") return std::nullopt;
  In in(m.body, m.big_endian);
  std::string s;
  // The string's 32-bit length is at offset 0 of the body, which is already aligned to 4.
  if (!in.Text('s', &s)) return std::nullopt;
  return s;
}

}  // namespace plat::atspi::wire
