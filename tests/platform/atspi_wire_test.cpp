// The session bus's question in D-Bus's wire format, read and written without libdbus: what we
// write, libdbus reads as meant; what libdbus writes, we read as meant; bytes cut short or
// altered are refused or read within their bounds; and the fuzz entry over its corpus.
#include <gtest/gtest.h>

#include <dbus/dbus.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "atspi/session_question.h"
#include "atspi/wire.h"

// Declared with C linkage to match libFuzzer's entry point, so these tests call the same function
// the fuzzer drives and expect it to return 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

using namespace plat::atspi;

namespace {

// Takes ownership of m and unrefs it, so a caller passes a fresh message and never touches it
// again. The serial defaults to 7 and is set before marshalling so the bytes carry a definite
// serial.
std::string Marshal(DBusMessage* m, uint32_t serial = 7) {
  dbus_message_set_serial(m, serial);
  char* bytes = nullptr;
  int len = 0;
  EXPECT_TRUE(dbus_message_marshal(m, &bytes, &len));
  std::string out(bytes, static_cast<size_t>(len));
  dbus_free(bytes);
  dbus_message_unref(m);
  return out;
}

// A method return to serial 2, its body appended by fill.
std::string Reply(const std::function<void(DBusMessageIter*)>& fill) {
  // The call gets serial 2 only so that the return built from it carries reply serial 2, which
  // TheStatusAnswersAreReadAsMeant checks.
  DBusMessage* call = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "GetAll");
  dbus_message_set_serial(call, 2);
  DBusMessage* r = dbus_message_new_method_return(call);
  // The call can be dropped here because dbus_message_new_method_return has already taken the
  // serial it needs from it.
  dbus_message_unref(call);
  DBusMessageIter it;
  dbus_message_iter_init_append(r, &it);
  fill(&it);
  return Marshal(r);
}

// One key of an a{sv} dictionary. For basic types, value points at storage of that type, as
// dbus_message_iter_append_basic expects; a string therefore needs a pointer to a const char*.
struct Entry {
  const char* key;
  int type;          // of the variant's value
  const void* value;  // DBUS_TYPE_ARRAY: an empty array of strings
};

std::string StatusReply(const std::vector<Entry>& entries) {
  return Reply([&](DBusMessageIter* it) {
    DBusMessageIter a, e, v, inner;
    dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "{sv}", &a);
    for (const Entry& entry : entries) {
      dbus_message_iter_open_container(&a, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
      dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &entry.key);
      // D-Bus type codes are single ASCII characters, so the code plus a NUL is the variant's
      // whole signature; for a boolean that is "b".
      const char sig[2] = {static_cast<char>(entry.type), 0};
      // An array cannot be named by one character, so that case uses "as" and writes an empty
      // array, with value unused.
      dbus_message_iter_open_container(&e, DBUS_TYPE_VARIANT, entry.type == DBUS_TYPE_ARRAY ? "as" : sig, &v);
      if (entry.type == DBUS_TYPE_ARRAY) {
        dbus_message_iter_open_container(&v, DBUS_TYPE_ARRAY, "s", &inner);
        dbus_message_iter_close_container(&v, &inner);
      } else {
        dbus_message_iter_append_basic(&v, entry.type, entry.value);
      }
      dbus_message_iter_close_container(&e, &v);
      dbus_message_iter_close_container(&a, &e);
    }
    dbus_message_iter_close_container(it, &a);
  });
}

// Checks that the framing step reports exactly the byte count given before parsing. It uses EXPECT
// rather than ASSERT, so the parse still runs and its result is returned even when the length
// disagrees.
std::optional<wire::Message> Parse(const std::string& bytes) {
  const std::optional<size_t> length = wire::MessageLength(bytes);
  EXPECT_TRUE(length && *length == bytes.size());
  return wire::ParseMessage(bytes);
}

}  // namespace

TEST(DBusWire, OurMethodCallsReadBackThroughLibdbus) {
  struct Case {
    const char* destination;
    const char* path;
    const char* interface;
    const char* member;
    std::vector<std::string_view> args;
    bool no_auto_start;
    const char* signature;
  };
  const Case cases[] = {
      {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", {}, false, ""},
      {"org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "GetAll", {"org.a11y.Status"}, true, "s"},
      {"org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get", {"org.a11y.Status", "IsEnabled"}, true, "ss"},
      {"org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", {}, false, ""},
  };
  // Advances once per case, so each decode is checked against its own serial: 1 for Hello up to 4
  // for GetAddress.
  uint32_t serial = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    const std::string bytes = wire::MethodCall(serial, c.destination, c.path, c.interface, c.member, c.args, c.no_auto_start);
    // Equality means the lengths in our header describe exactly the bytes written, neither fewer
    // nor more.
    ASSERT_EQ(dbus_message_demarshal_bytes_needed(bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
    DBusError err;
    dbus_error_init(&err);
    DBusMessage* m = dbus_message_demarshal(bytes.data(), static_cast<int>(bytes.size()), &err);
    ASSERT_NE(m, nullptr) << err.message;
    EXPECT_EQ(dbus_message_get_type(m), DBUS_MESSAGE_TYPE_METHOD_CALL);
    EXPECT_EQ(dbus_message_get_serial(m), serial);
    EXPECT_STREQ(dbus_message_get_destination(m), c.destination);
    EXPECT_STREQ(dbus_message_get_path(m), c.path);
    EXPECT_STREQ(dbus_message_get_interface(m), c.interface);
    EXPECT_STREQ(dbus_message_get_member(m), c.member);
    EXPECT_STREQ(dbus_message_get_signature(m), c.signature);
    // libdbus reports auto-start, the inverse of our no_auto_start flag.
    EXPECT_EQ(dbus_message_get_auto_start(m), !c.no_auto_start);
    DBusMessageIter it;
    std::vector<std::string> args;
    // Every argument in these cases is a string, so each is read into a const char*. A message
    // with no arguments skips the loop and leaves args empty.
    if (dbus_message_iter_init(m, &it)) {
      do {
        const char* s = nullptr;
        dbus_message_iter_get_basic(&it, &s);
        args.emplace_back(s);
      } while (dbus_message_iter_next(&it));
    }
    EXPECT_EQ(args, std::vector<std::string>(c.args.begin(), c.args.end()));
    dbus_message_unref(m);
    // And our reader takes it too.
    const std::optional<wire::Message> ours = Parse(bytes);
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->type, wire::kMethodCall);
    EXPECT_EQ(ours->signature, c.signature);
    ++serial;
  }
}

TEST(DBusWire, TheStatusAnswersAreReadAsMeant) {
  const dbus_bool_t yes = TRUE, no = FALSE;
  const char* text = "true";
  const int32_t one = 1;
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    bool enabled;
  };
  // Only a boolean under IsEnabled or ScreenReaderEnabled counts as enabled. A string "true", an
  // int32 1, or an unknown key all give false, not nullopt. A string entry can be stepped over,
  // but an array entry ends the reading, so a later true is not seen.
  const Case cases[] = {
      {"IsEnabled true", {{"IsEnabled", DBUS_TYPE_BOOLEAN, &yes}}, true},
      {"ScreenReaderEnabled true", {{"IsEnabled", DBUS_TYPE_BOOLEAN, &no}, {"ScreenReaderEnabled", DBUS_TYPE_BOOLEAN, &yes}}, true},
      {"both false", {{"IsEnabled", DBUS_TYPE_BOOLEAN, &no}, {"ScreenReaderEnabled", DBUS_TYPE_BOOLEAN, &no}}, false},
      {"no entries", {}, false},
      {"a string that says true", {{"IsEnabled", DBUS_TYPE_STRING, &text}}, false},
      {"a number one", {{"IsEnabled", DBUS_TYPE_INT32, &one}}, false},
      {"another key true", {{"Enabled", DBUS_TYPE_BOOLEAN, &yes}}, false},
      {"a string before", {{"Name", DBUS_TYPE_STRING, &text}, {"IsEnabled", DBUS_TYPE_BOOLEAN, &yes}}, true},
      {"an array before: read no further", {{"List", DBUS_TYPE_ARRAY, nullptr}, {"IsEnabled", DBUS_TYPE_BOOLEAN, &yes}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<wire::Message> m = Parse(StatusReply(c.entries));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, wire::kMethodReturn);
    EXPECT_EQ(m->reply_serial, 2u);
    EXPECT_EQ(wire::StatusEnabled(*m), std::optional<bool>(c.enabled));
    // A dictionary body is not a single string, so SingleString has nothing to give.
    EXPECT_EQ(wire::SingleString(*m), std::nullopt);
  }
  const char* address = "unix:path=/run/user/1000/at-spi/bus_0,guid=0123";
  const std::optional<wire::Message> m =
      Parse(Reply([&](DBusMessageIter* it) { dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &address); }));
  ASSERT_TRUE(m);
  EXPECT_EQ(wire::SingleString(*m), std::optional<std::string>(address));
  EXPECT_EQ(wire::StatusEnabled(*m), std::nullopt) << "a string is no status";
}

TEST(DBusWire, BigEndianAnswersAreReadToo) {
  // A method return to serial 3 with the string "unix:path=/b", as a big-endian peer writes it.
  std::string m("B\x02\x01\x01", 4);
  // Pads to 4-byte alignment first, then appends v most significant byte first, as a big-endian
  // writer would.
  auto u32 = [&](uint32_t v) {
    while (m.size() % 4) m.push_back('\0');
    for (int i = 3; i >= 0; --i) m.push_back(static_cast<char>(v >> (8 * i)));
  };
  const std::string text = "unix:path=/b";
  // Body length: a 4-byte string length, the 12 characters of text and a NUL, 17 in all.
  u32(4 + static_cast<uint32_t>(text.size()) + 1);  // body
  u32(5);                                           // serial
  // Sits at offsets 12 to 15; the real value is known only once both fields are written.
  u32(0);                                           // the fields' length, set below
  // Each header field is a code byte, a one-character signature and its NUL, then the value
  // aligned to its type; here the value is the uint32 3 written next.
  m += std::string("\x05\x01u\0", 4);               // REPLY_SERIAL
  u32(3);
  // This field starts at offset 24, already 8-aligned as fields must be. Its value is itself a
  // signature: length 1, "s", NUL.
  m += std::string("\x08\x01g\0\x01s\0", 7);  // SIGNATURE
  // Fields run from offset 16 to 31, so fields is 15. Padding then brings the body start to 32,
  // and 32 + 17 gives the 49-byte message.
  const auto fields = static_cast<uint32_t>(m.size() - 16);
  for (int i = 0; i < 4; ++i) m[12 + i] = static_cast<char>(fields >> (8 * (3 - i)));
  while (m.size() % 8) m.push_back('\0');
  u32(static_cast<uint32_t>(text.size()));
  m += text;
  m.push_back('\0');
  const std::optional<wire::Message> parsed = Parse(m);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->big_endian);
  EXPECT_EQ(parsed->reply_serial, 3u);
  EXPECT_EQ(wire::SingleString(*parsed), std::optional<std::string>(text));
}

// Every strict prefix, the empty one included, must make MessageLength answer 0 (more bytes
// needed) rather than nullopt, and must make ParseMessage refuse.
TEST(DBusWire, BytesCutShortOrAlteredAreRefusedOrReadWithinThem) {
  const dbus_bool_t yes = TRUE;
  const std::string whole = StatusReply({{"IsEnabled", DBUS_TYPE_BOOLEAN, &yes}});
  for (size_t n = 0; n < whole.size(); ++n) {
    const std::string cut = whole.substr(0, n);
    EXPECT_EQ(wire::MessageLength(cut), std::optional<size_t>(0)) << n << " bytes: more are needed";
    EXPECT_FALSE(wire::ParseMessage(cut)) << n;
  }
  // Every byte altered in turn: the fuzz entry's checks hold.
  for (size_t i = 0; i < whole.size(); ++i) {
    std::string bytes = whole;
    // XOR with 0xFF flips all eight bits of one byte, so each position is tried with a value that
    // differs in every bit.
    bytes[i] = static_cast<char>(bytes[i] ^ 0xFF);
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
  }
  struct Case {
    const char* what;
    size_t at;
    std::string bytes;
  };
  // Read as little-endian, as these labels take it, the four bytes give 0x01000000, which is
  // 16777216.
  const Case refused[] = {
      {"an unknown byte order", 0, "x"},
      {"protocol version 2", 3, "\x02"},
      {"a body of 16 MB", 4, std::string("\x00\x00\x00\x01", 4)},
      {"fields of 16 MB", 12, std::string("\x00\x00\x00\x01", 4)},
  };
  for (const Case& c : refused) {
    std::string bytes = whole;
    bytes.replace(c.at, c.bytes.size(), c.bytes);
    // nullopt marks a header refused outright, unlike the 0 a short message gets, so a caller can
    // stop instead of waiting for more bytes.
    EXPECT_EQ(wire::MessageLength(bytes), std::nullopt) << c.what;
  }
  std::string padded = whole;
  padded[padded.size() - 1 - 4] = 'x';  // within the body: the boolean's padding or value
  // value_or(false) lets a refusal (nullopt) pass as well as false; only a true read from the
  // altered byte fails.
  EXPECT_FALSE(wire::StatusEnabled(*wire::ParseMessage(padded)).value_or(false)) << "never true from garbage";
}

TEST(DBusWire, AddressEntriesGiveTheirSocket) {
  struct Case {
    const char* entry;
    bool ok;
    std::string path;
    bool abstract;
  };
  const Case cases[] = {
      {"unix:path=/run/user/1000/bus", true, "/run/user/1000/bus", false},
      {"unix:abstract=/tmp/dbus-Xy,guid=0123", true, "/tmp/dbus-Xy", true},
      {"unix:guid=0123,path=/a%20b%2c", true, "/a b,", false},
      {"unix:path=/a%2", false, "", false},
      {"unix:path=/a%zz", false, "", false},
      {"unix:path=/a%00b", false, "", false},
      {"unix:path=/a,abstract=b", false, "", false},
      {"unix:path=", false, "", false},
      {"unix:dir=/tmp", false, "", false},
      {"unix:", false, "", false},
      {"unix:path", false, "", false},
      {"tcp:host=localhost,port=1", false, "", false},
  };
  for (const Case& c : cases) {
    std::string path;
    bool abstract = false;
    // path and abstract are compared only for entries that are accepted. Keys may come in any
    // order around guid, values are percent-decoded, and %00, a short or bad escape, an empty
    // path, both path and abstract, or any other key or transport is refused.
    EXPECT_EQ(SocketAddressOf(c.entry, &path, &abstract), c.ok) << c.entry;
    if (!c.ok) continue;
    EXPECT_EQ(path, c.path) << c.entry;
    EXPECT_EQ(abstract, c.abstract) << c.entry;
  }
}

TEST(DBusWire, TheFuzzEntryTakesEverySeed) {
  size_t seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(DBUS_WIRE_CORPUS_DIR)) {
    // The string is sized from the file first, and fread must then fill it completely.
    std::string bytes(static_cast<size_t>(std::filesystem::file_size(entry.path())), '\0');
    std::FILE* f = std::fopen(entry.path().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    // The seeds are whole messages, and read as such.
    EXPECT_TRUE(wire::ParseMessage(bytes)) << entry.path();
    ++seeds;
  }
  // An empty corpus directory would otherwise let the loop pass with nothing checked.
  EXPECT_GT(seeds, 0u) << "no seeds in " << DBUS_WIRE_CORPUS_DIR;
}
