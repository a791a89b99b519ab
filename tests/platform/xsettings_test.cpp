// The XSETTINGS parser: both byte orders, every value type, the theme announcement, and
// malformed data of every kind giving an error (the classic look), never a crash. The fuzz
// entry also runs over its committed corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "x11/xsettings.h"
#include "xsettings_writer.h"

// The fuzz entry point is declared with C linkage so the corpus test below can call it directly;
// that test only checks that it returns 0 for each seed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using namespace plat::xsettings;
using Bytes = std::vector<uint8_t>;
using testsupport::XSettingsWriter;

// Wraps the vector as a read-only span for Parse; an empty vector gives a zero-length span, which
// the malformed-data table expects to be reported as TooShort.
ParseResult ParseBytes(const Bytes& b) { return Parse(std::span<const uint8_t>(b.data(), b.size())); }

TEST(XSettings, ReadsEveryTypeInBothByteOrders) {
  // Each check runs once little-endian and once big-endian, so every field the writer emits is
  // read back in both byte orders.
  for (bool msb : {false, true}) {
    SCOPED_TRACE(msb ? "MSB first" : "LSB first");
    // The serial has four distinct bytes, so reading it in the wrong byte order would give
    // 0x04030201 and fail the serial check below.
    XSettingsWriter w(msb, 0x01020304);
    // The negative integer and the colour channels with the top bit set (0x8000, 0xFFFF) show
    // whether values are read with the right width and sign.
    w.Str("Net/ThemeName", "Adwaita").Int("Xft/DPI", -98304).Color("Net/Cursor", 1, 0x8000, 0xFFFF, 2);
    const ParseResult r = ParseBytes(w.bytes());
    ASSERT_EQ(r.error, Error::Ok) << ErrorText(r.error);
    ASSERT_TRUE(r.settings);
    EXPECT_EQ(r.settings->serial, 0x01020304u);
    ASSERT_EQ(r.settings->settings.size(), 3u);
    const Setting& theme = r.settings->settings[0];
    EXPECT_EQ(theme.name, "Net/ThemeName");
    EXPECT_EQ(theme.type, Setting::Type::String);
    EXPECT_EQ(theme.text, "Adwaita");
    // No last-change serial is passed to Str above, yet the test expects 42 for it.
    EXPECT_EQ(theme.last_change_serial, 42u);
    // The first setting is checked by position and the others by name through Find, so both kinds
    // of lookup are exercised.
    const Setting* dpi = r.settings->Find("Xft/DPI");
    ASSERT_NE(dpi, nullptr);
    EXPECT_EQ(dpi->integer, -98304);
    const Setting* cursor = r.settings->Find("Net/Cursor");
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->type, Setting::Type::Color);
    EXPECT_EQ(std::vector<uint16_t>(cursor->color, cursor->color + 4),
              (std::vector<uint16_t>{1, 0x8000, 0xFFFF, 2}));
    // A name that is absent from the data gives nullptr, not an error.
    EXPECT_EQ(r.settings->Find("Net/Missing"), nullptr);
  }
}

TEST(XSettings, ThemeIsAnnouncedOnlyByANonEmptyThemeNameString) {
  struct Case {
    const char* what;
    XSettingsWriter writer;
    bool themed;
  } cases[] = {
      {"a theme name", std::move(XSettingsWriter(false).Str("Net/ThemeName", "Adwaita")), true},
      {"a one-letter name, MSB", std::move(XSettingsWriter(true).Int("Xft/DPI", 1).Str("Net/ThemeName", "X")),
       true},
      {"empty theme name", std::move(XSettingsWriter(false).Str("Net/ThemeName", "")), false},
      {"theme name as an integer", std::move(XSettingsWriter(false).Int("Net/ThemeName", 1)), false},
      {"only other settings", std::move(XSettingsWriter(false).Str("Net/IconThemeName", "Adwaita")), false},
      {"no settings at all", XSettingsWriter(true), false},
  };
  // Every case must parse; only AnnouncesTheme's answer varies. It is true only for a String-typed
  // Net/ThemeName with non-empty text, whatever its position among the settings or the byte order.
  for (const Case& c : cases) {
    const ParseResult r = ParseBytes(c.writer.bytes());
    ASSERT_TRUE(r.settings) << c.what << ": " << ErrorText(r.error);
    EXPECT_EQ(AnnouncesTheme(*r.settings), c.themed) << c.what;
  }
}

TEST(XSettings, MalformedDataIsAnErrorNeverSettings) {
  // This is a little-endian message with two settings, and the fixed offsets in the table index
  // into it: byte 0 is the byte order, bytes 8 to 11 are the setting count, byte 12 is the first
  // setting's type, and bytes 14 and 15 are its name length.
  const Bytes good = XSettingsWriter(false).Str("Net/ThemeName", "Adwaita").Int("Xft/DPI", 96).bytes();
  // Copies the good message and changes a single byte, so each case differs from valid data in
  // just one place.
  auto with = [&](size_t at, uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  // Each case names the exact Error expected. A count of 2^32-1 must be refused from the count
  // alone as TooManySettings. A count of 3 where only 2 settings are present instead runs off the
  // end of the data and is Truncated.
  struct Case {
    const char* what;
    Bytes bytes;
    Error error;
  } cases[] = {
      {"nothing", {}, Error::TooShort},
      {"eleven bytes", Bytes(good.begin(), good.begin() + 11), Error::TooShort},
      {"byte order 2", with(0, 2), Error::UnknownByteOrder},
      {"byte order 'l'", with(0, 'l'), Error::UnknownByteOrder},
      {"count 2^32-1", [&] { Bytes b = good; std::fill(b.begin() + 8, b.begin() + 12, 0xFF); return b; }(),
       Error::TooManySettings},
      {"count one too many", with(8, 3), Error::Truncated},
      {"type 3", with(12, 3), Error::UnknownType},
      {"type 255", with(12, 255), Error::UnknownType},
      {"name length past the end", [&] { Bytes b = with(14, 0xFF); b[15] = 0xFF; return b; }(),
       Error::Truncated},
      {"empty name", XSettingsWriter(false).Int("", 1).bytes(), Error::InvalidName},
      {"name with a space", XSettingsWriter(false).Int("Net/Theme Name", 1).bytes(), Error::InvalidName},
      {"name with a NUL", XSettingsWriter(false).Int(std::string("Net\0X", 5), 1).bytes(), Error::InvalidName},
      {"string length 2^32-1", [&] {
         // The message is built MSB first with the one-character value "A". That value is padded
         // to 4 bytes, so the four bytes before the last four are its length field.
         Bytes b = XSettingsWriter(true).Str("Net/ThemeName", "A").bytes();
         // Those four bytes become 0xFF, giving a length of 2^32-1, and the expected verdict is
         // Truncated.
         std::fill(b.end() - 8, b.end() - 4, 0xFF);
         return b;
       }(), Error::Truncated},
  };
  // A failing parse must both return no settings and name the specific error.
  for (const Case& c : cases) {
    const ParseResult r = ParseBytes(c.bytes);
    EXPECT_FALSE(r.settings) << c.what;
    EXPECT_EQ(r.error, c.error) << c.what << ": got \"" << ErrorText(r.error) << "\"";
  }
}

TEST(XSettings, EveryTruncationIsAnErrorAndTrailingBytesAreIgnored) {
  for (bool msb : {false, true}) {
    XSettingsWriter w(msb);
    w.Str("Net/ThemeName", "Adwaita").Color("Net/C", 1, 2, 3, 4).Int("Xft/Hinting", 1);
    const Bytes& good = w.bytes();
    // Every proper prefix, from 0 bytes to one byte short, must fail. This covers cuts inside the
    // header, the names, the padding and each of the three value types.
    for (size_t n = 0; n < good.size(); ++n) {
      // The cast turns the size_t into the iterator's signed difference type.
      const ParseResult r = ParseBytes(Bytes(good.begin(), good.begin() + static_cast<long>(n)));
      EXPECT_FALSE(r.settings) << n << " of " << good.size() << " bytes";
    }
    // Three extra bytes after a complete message still parse to exactly three settings, so data
    // past the declared count is not read.
    Bytes longer = good;
    longer.insert(longer.end(), {0xDE, 0xAD, 0xBE});
    const ParseResult r = ParseBytes(longer);
    ASSERT_TRUE(r.settings) << ErrorText(r.error);
    EXPECT_EQ(r.settings->settings.size(), 3u);
  }
}

TEST(XSettingsFuzzCorpus, EverySeedRunsCleanly) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(XSETTINGS_CORPUS_DIR)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // directory_iterator order is unspecified; sorting makes the run and its failures the same order
  // every time.
  std::sort(files.begin(), files.end());
  // Without this check, an empty or wrong directory would let the test pass without running
  // anything.
  ASSERT_FALSE(files.empty()) << "no seeds in " << XSETTINGS_CORPUS_DIR;
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses keep this a vector initialised from the stream, not a function
    // declaration.
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
  }
  // The committed seeds themselves: the themed ones announce the theme.
  for (const char* name : {"lsb_themed.bin", "msb_themed.bin"}) {
    // If a named seed is missing, the stream reads nothing and the empty input fails the assertion
    // below with TooShort.
    std::ifstream in(std::filesystem::path(XSETTINGS_CORPUS_DIR) / name, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const ParseResult r = ParseBytes(bytes);
    ASSERT_TRUE(r.settings) << name << ": " << ErrorText(r.error);
    EXPECT_TRUE(AnnouncesTheme(*r.settings)) << name;
  }
}

}  // namespace
