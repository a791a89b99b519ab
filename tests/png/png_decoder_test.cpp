// The decoder on files generated at test time: every colour type and bit depth, plain and
// Adam7, sizes 1..11, all five filters, compared with libpng; then the faults and policies
// the shared data does not reach.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "png_test_util.h"
#include "pngimage/png_decoder.h"

namespace {

using pngdec::Error;
using pngtest::PutChunk;
using pngtest::Recipe;

// Mixes the coordinates and the channel into one 32-bit value. Multiplication binds tighter than
// XOR, so the three products are XORed together before the two shift-and-multiply rounds spread
// the bits. The same (x, y, c) always gives the same value, so the writer and every decode see
// identical samples.
uint32_t Hash(uint32_t x, uint32_t y, int c) {
  uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA6Bu ^ static_cast<uint32_t>(c) * 0xC2B2AE35u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

// A colour type and bit depth as IHDR stores them.
struct Format {
  uint8_t color;
  uint8_t depth;
};
// The fifteen pairs the PNG standard allows: grey at every depth, palette at 1 to 8, and RGB,
// grey-alpha and RGBA at 8 and 16.
const Format kFormats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                           {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

// A request whose samples are pseudo-random but repeat one value often enough for the tRNS key
// to hit; palette images get a palette shorter than their index range and a partial tRNS.
Recipe MakeRecipe(Format f, uint32_t w, uint32_t h, bool interlace) {
  Recipe s;
  s.width = w;
  s.height = h;
  s.color = f.color;
  s.depth = f.depth;
  s.interlace = interlace;
  // The largest sample at this depth, e.g. 3 at depth 2 and 65535 at 16; the shift stays in range
  // because the depth is at most 16.
  const uint32_t max = (1u << f.depth) - 1;
  s.sample = [max](uint32_t x, uint32_t y, int c) {
    const uint32_t v = Hash(x, y, c);
    // About one sample in four (low two hash bits zero) takes the fixed value max & 0x5A5A, the
    // value the tRNS key below uses. The rest take hash bits above the lowest eight, masked to the
    // depth. At depth 1 the key is 0, at depth 8 it is 0x5A.
    return static_cast<uint16_t>((v & 3) == 0 ? (max & 0x5A5A) : (v >> 8) & max);
  };
  if (f.color == 3) {
    // Three quarters of the index range, at least one: depth 2 gives 3 entries for indices 0..3,
    // depth 1 gives 1, depth 8 gives 192, so some indices point past the palette.
    const size_t entries = std::max<size_t>(1, (size_t{1} << f.depth) * 3 / 4);  // some indices beyond it
    std::vector<uint8_t> plte, trns;
    for (size_t i = 0; i < entries; ++i) {
      plte.insert(plte.end(), {static_cast<uint8_t>(i * 37), static_cast<uint8_t>(i * 91), static_cast<uint8_t>(i * 13)});
      // Alpha only for the first half of the entries, so tRNS is shorter than PLTE. At depth 1
      // half of one entry is none, and no tRNS is written.
      if (i < entries / 2) trns.push_back(static_cast<uint8_t>(i * 50));
    }
    s.before_idat.push_back({"PLTE", plte});
    if (!trns.empty()) s.before_idat.push_back({"tRNS", trns});
  } else if (f.color == 0) {
    // The grey key as one big-endian 16-bit value; at depth 8 this is {0x00, 0x5A}.
    s.before_idat.push_back({"tRNS", {static_cast<uint8_t>((max & 0x5A5A) >> 8), static_cast<uint8_t>(max & 0x5A5A)}});
  } else if (f.color == 2) {
    const uint16_t k = static_cast<uint16_t>(max & 0x5A5A);
    const uint8_t hi = static_cast<uint8_t>(k >> 8), lo = static_cast<uint8_t>(k);
    // One key for red, green and blue alike. The channels are hashed separately, so a pixel
    // matches only when all three hit the key. Grey-alpha and RGBA get no tRNS.
    s.before_idat.push_back({"tRNS", {hi, lo, hi, lo, hi, lo}});
  }
  return s;
}

// Uses default limits unless a case passes its own.
pngdec::Result Decode(const std::vector<uint8_t>& file, pngdec::Image& img, const pngdec::Limits& limits = {}) {
  return pngdec::Decode(file.data(), file.size(), img, limits);
}

// Memory of the caller's for DecodeInto that starts out dirty, so a byte the decoder leaves
// unwritten shows.
uint8_t* DirtyBuffer(void* buffer, size_t bytes) {
  // The opaque context is the address of a std::vector<uint8_t> the test owns. Refilling it with
  // 0xA5 on each request makes any byte the decoder skips differ from libpng's output.
  auto& b = *static_cast<std::vector<uint8_t>*>(buffer);
  b.assign(bytes, 0xA5);
  return b.data();
}

// 15 formats by 11 widths by 11 heights by two layouts gives 3630 generated files, each with one
// IDAT.
TEST(PngDecoder, EveryFormatSizeAndInterlaceMatchesLibpng) {
  for (const Format f : kFormats) {
    for (uint32_t w = 1; w <= 11; ++w) {
      for (uint32_t h = 1; h <= 11; ++h) {
        for (const bool interlace : {false, true}) {
          SCOPED_TRACE("colour " + std::to_string(f.color) + " depth " + std::to_string(f.depth) + " size " +
                       std::to_string(w) + "x" + std::to_string(h) + (interlace ? " Adam7" : ""));
          const std::vector<uint8_t> file = pngtest::Encode(MakeRecipe(f, w, h, interlace));
          // libpng must accept the file first, so a failure further down concerns the decoder
          // under test.
          const auto ref = libpng_ref::Decode(file);
          ASSERT_TRUE(ref.has_value());
          pngdec::Image img;
          const pngdec::Result r = Decode(file, img);
          ASSERT_TRUE(r) << r.message;
          ASSERT_EQ(img.width, w);
          ASSERT_EQ(img.height, h);
          // Compares the whole buffer: 4 bytes per pixel, rows in order, with palette and tRNS
          // handling included.
          ASSERT_EQ(img.rgba, ref->rgba);
          EXPECT_EQ(img.interlaced, interlace);
          EXPECT_EQ(img.color_type, f.color);
          EXPECT_EQ(img.bit_depth, f.depth);
          // The same into the caller's memory: every byte written, the header alike.
          std::vector<uint8_t> into;
          pngdec::Image header;
          const pngdec::Result r2 = pngdec::DecodeInto(file.data(), file.size(), header, &DirtyBuffer, &into);
          ASSERT_TRUE(r2) << r2.message;
          // DecodeInto fills only the header fields; the pixels go to the memory the callback
          // handed out.
          EXPECT_TRUE(header.rgba.empty());
          ASSERT_EQ(into, ref->rgba);
          EXPECT_EQ(header.width, w);
          EXPECT_EQ(header.interlaced, interlace);
        }
      }
    }
  }
}

TEST(PngDecoder, InterlacedImageEqualsItsPlainTwin) {
  // Larger than one Adam7 block in both directions, with odd edges.
  for (const Format f : kFormats) {
    SCOPED_TRACE("colour " + std::to_string(f.color) + " depth " + std::to_string(f.depth));
    pngdec::Image plain, adam7;
    // 37 by 21 is four Adam7 blocks plus 5 columns and two blocks plus 5 rows, so every pass has
    // pixels and partial blocks. Each file is split into three IDAT chunks.
    ASSERT_TRUE(Decode(pngtest::Encode(MakeRecipe(f, 37, 21, false), 3), plain));
    ASSERT_TRUE(Decode(pngtest::Encode(MakeRecipe(f, 37, 21, true), 3), adam7));
    // The passes start on other filters than the plain rows, so only the decoded pixels can agree,
    // not the stored data.
    EXPECT_EQ(plain.rgba, adam7.rgba);
  }
}

TEST(PngDecoder, BgraOrderIsRgbaWithRedAndBlueSwapped) {
  for (const Format f : kFormats) {
    for (const bool interlace : {false, true}) {
      SCOPED_TRACE("colour " + std::to_string(f.color) + " depth " + std::to_string(f.depth) +
                   (interlace ? " Adam7" : ""));
      const std::vector<uint8_t> file = pngtest::Encode(MakeRecipe(f, 13, 9, interlace), 3);
      pngdec::Image rgba, bgra;
      ASSERT_TRUE(Decode(file, rgba));
      ASSERT_TRUE(pngdec::Decode(file.data(), file.size(), bgra, {}, pngdec::PixelOrder::Bgra));
      std::vector<uint8_t> want = rgba.rgba;
      // Swaps bytes 0 and 2 of each pixel; green and alpha keep their places.
      for (size_t i = 0; i < want.size(); i += 4) std::swap(want[i], want[i + 2]);
      EXPECT_EQ(bgra.rgba, want);
    }
  }
}

TEST(PngDecoder, SixteenBitSamplesRoundToNearest) {
  // (v * 255 + 32895) >> 16 == round(v / 257), the value libpng's scaling gives.
  const uint16_t values[] = {0, 128, 129, 385, 386, 257, 32767, 32768, 65406, 65407, 65535};
  // The values sit on both sides of rounding edges: 128/257 is just under one half and 129/257
  // just over, 385 and 386 straddle 1.5, and 65406 and 65407 straddle 254.5.
  Recipe s;
  s.width = sizeof values / sizeof values[0];
  s.color = 0;
  s.depth = 16;
  // The lambda captures the array by reference. It ignores y and the channel, since the image is
  // one row of 11 grey pixels.
  s.sample = [&](uint32_t x, uint32_t, int) { return values[x]; };
  pngdec::Image img;
  ASSERT_TRUE(Decode(pngtest::Encode(s), img));
  for (uint32_t x = 0; x < s.width; ++x) {
    // Integer form of floor(v / 257 + 1/2): v = 129 gives 515 / 514 = 1, and v = 128 gives 513 /
    // 514 = 0.
    const int want = (values[x] * 2 + 257) / 514;  // round half up of v / 257
    EXPECT_EQ(img.rgba[x * 4], want) << "v=" << values[x];
    // Grey without tRNS decodes opaque.
    EXPECT_EQ(img.rgba[x * 4 + 3], 255);
  }
}

// ---- Faults the shared data does not cover ----------------------------------------------

std::vector<uint8_t> SmallRgba(uint32_t w = 4, uint32_t h = 4, bool interlace = false) {
  // 8-bit RGBA with no tRNS; the 4x4 default decodes to 64 bytes, which the limit tests below rely
  // on.
  return pngtest::Encode(MakeRecipe({6, 8}, w, h, interlace));
}

// A file assembled chunk by chunk.
struct Chunks {
  // Every file starts with the signature. Add appends one chunk with its length and CRC and
  // returns the builder for chaining.
  std::vector<uint8_t> bytes = pngtest::Signature();
  Chunks& Add(const std::string& type, const std::vector<uint8_t>& body) {
    PutChunk(bytes, type, body);
    return *this;
  }
};

// 8-bit grey, not interlaced.
std::vector<uint8_t> GreyIhdr(uint32_t w = 2, uint32_t h = 2) { return pngtest::Ihdr(w, h, 8, 0, 0); }
std::vector<uint8_t> GreyData(uint32_t w = 2, uint32_t h = 2) {
  // All-zero scanlines with filter byte 0: h rows of 1 + w bytes, 6 bytes for 2x2.
  return pngtest::Zlib(std::vector<uint8_t>(size_t{h} * (w + 1), 0));
}

TEST(PngDecoder, FaultsAreRefusedForTheirReason) {
  const std::vector<uint8_t> grey_idat = GreyData();
  std::vector<uint8_t> bad_filter_raw(3 * 2, 0);
  // Rows are 3 bytes (a filter byte plus two samples), so index 3 is the filter byte of row 1; 7
  // is beyond the five defined filters.
  bad_filter_raw[3] = 7;  // second row
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    Error want;
    pngdec::Limits limits;
  };
  pngdec::Limits narrow;
  // The 4-pixel-wide SmallRgba exceeds this bound.
  narrow.max_width = 3;
  pngdec::Limits small_budget;
  // 15 bytes, one less than the 16 a 2x2 RGBA result needs.
  small_budget.max_rgba_bytes = 2 * 2 * 4 - 1;
  // 771 bytes is 257 entries of 3. In the Adam7 case, {0, 0} is one filter byte and one sample,
  // all of pass 1 for a 4x4 grey image, while pass 4 onward still expects rows. The cut IDAT keeps
  // the 2-byte zlib header and one byte of deflate data.
  const std::vector<Case> cases = {
      {"PLTE in a grey image", Chunks().Add("IHDR", GreyIhdr()).Add("PLTE", {1, 2, 3}).Add("IDAT", grey_idat).Add("IEND", {}).bytes,
       Error::MisplacedPlte, {}},
      {"a second PLTE",
       Chunks().Add("IHDR", pngtest::Ihdr(2, 2, 8, 3, 0)).Add("PLTE", {1, 2, 3}).Add("PLTE", {1, 2, 3}).Add("IDAT", grey_idat).Add("IEND", {}).bytes,
       Error::MisplacedPlte, {}},
      {"PLTE after IDAT in a true-colour image",
       Chunks().Add("IHDR", pngtest::Ihdr(1, 1, 8, 2, 0)).Add("IDAT", pngtest::Zlib({0, 1, 2, 3})).Add("PLTE", {1, 2, 3}).Add("IEND", {}).bytes,
       Error::MisplacedPlte, {}},
      {"empty PLTE", Chunks().Add("IHDR", pngtest::Ihdr(2, 2, 8, 3, 0)).Add("PLTE", {}).Add("IDAT", grey_idat).Add("IEND", {}).bytes,
       Error::BadPlteLength, {}},
      {"PLTE of 257 entries",
       Chunks().Add("IHDR", pngtest::Ihdr(2, 2, 8, 3, 0)).Add("PLTE", std::vector<uint8_t>(771, 9)).Add("IDAT", grey_idat).Add("IEND", {}).bytes,
       Error::BadPlteLength, {}},
      {"zero width", Chunks().Add("IHDR", pngtest::Ihdr(0, 2, 8, 0, 0)).Add("IDAT", grey_idat).Add("IEND", {}).bytes,
       Error::BadDimensions, {}},
      {"width above the caller's limit", SmallRgba(), Error::DimensionLimit, narrow},
      {"pixels above the caller's budget", Chunks().Add("IHDR", GreyIhdr()).Add("IDAT", grey_idat).Add("IEND", {}).bytes,
       Error::MemoryLimit, small_budget},
      {"filter type 7", Chunks().Add("IHDR", GreyIhdr()).Add("IDAT", pngtest::Zlib(bad_filter_raw)).Add("IEND", {}).bytes,
       Error::BadFilterType, {}},
      {"invalid deflate block type",
       Chunks().Add("IHDR", GreyIhdr()).Add("IDAT", {0x78, 0x9C, 0x07, 0x00}).Add("IEND", {}).bytes, Error::ZlibCorrupt, {}},
      {"Adam7 image with the data of its first pass only",
       Chunks().Add("IHDR", pngtest::Ihdr(4, 4, 8, 0, 1)).Add("IDAT", pngtest::Zlib({0, 0})).Add("IEND", {}).bytes,
       Error::ImageDataShort, {}},
      {"IDAT data cut inside the stream",
       Chunks().Add("IHDR", GreyIhdr()).Add("IDAT", std::vector<uint8_t>(grey_idat.begin(), grey_idat.begin() + 3)).Add("IEND", {}).bytes,
       Error::ZlibTruncated, {}},
      {"critical chunk with a bad CRC after the image data", [&] {
         Chunks c;
         c.Add("IHDR", GreyIhdr()).Add("IDAT", grey_idat).Add("IEND", {});
         // Flips the low byte of the IEND CRC, the last four bytes of the file; IEND is critical
         // and follows the image data.
         c.bytes[c.bytes.size() - 1] ^= 1;
         return c.bytes;
       }(),
       Error::BadCrc, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pngdec::Image img;
    const pngdec::Result r = Decode(c.file, img, c.limits);
    ASSERT_FALSE(r);
    // Comparing through ErrorName makes a mismatch print both names instead of two numbers.
    EXPECT_STREQ(pngdec::ErrorName(r.error), pngdec::ErrorName(c.want)) << r.message;
    // rfind with position 0 can match only at the start, so the message must begin with "PNG: ".
    EXPECT_EQ(r.message.rfind("PNG: ", 0), 0u) << r.message;
    // A refused file leaves no pixels behind.
    EXPECT_TRUE(img.rgba.empty());
  }
}

TEST(PngDecoder, LimitMessagesStateTheBound) {
  pngdec::Limits limits;
  limits.max_width = 3;
  pngdec::Image img;
  pngdec::Result r = Decode(SmallRgba(), img, limits);
  EXPECT_NE(r.message.find("width 4 exceeds the limit of 3"), std::string::npos) << r.message;
  // Resets the limits so the width bound no longer trips and the byte budget is reached; 63 is one
  // short of the 64 bytes needed.
  limits = {};
  limits.max_rgba_bytes = 63;
  r = Decode(SmallRgba(), img, limits);
  EXPECT_NE(r.message.find("63"), std::string::npos) << r.message;
}

TEST(PngDecoder, MemoryLimitArithmeticDoesNotOverflow) {
  // 2^31-1 squared times 4 overflows 64 bits; with every bound lifted, the budget still refuses.
  pngdec::Limits open;
  // Lifts the dimension and byte bounds to their largest values, so only the size arithmetic
  // itself can refuse.
  open.max_width = 0xFFFFFFFFu;
  open.max_height = 0xFFFFFFFFu;
  open.max_rgba_bytes = ~uint64_t{0};
  // The header claims 2^31-1 by 2^31-1 16-bit RGBA while the IDAT holds the tiny 2x2 grey stream,
  // so the expected refusal must come from the header before any data is used.
  const std::vector<uint8_t> file =
      Chunks().Add("IHDR", pngtest::Ihdr(0x7FFFFFFF, 0x7FFFFFFF, 16, 6, 0)).Add("IDAT", GreyData()).Add("IEND", {}).bytes;
  pngdec::Image img;
  const pngdec::Result r = Decode(file, img, open);
  EXPECT_EQ(r.error, Error::MemoryLimit) << r.message;
}

TEST(PngDecoder, InflatingStopsAtTheImagesSize) {
  // The complete image, then a megabyte more of stream whose Adler-32 is wrong: a decoder that
  // inflated to the end would refuse it; ours stops after the last row.
  const uint32_t w = 4, h = 4;
  // Each row is 17 bytes: a filter byte and four RGBA pixels of 0x11.
  std::vector<uint8_t> raw(size_t{h} * (w * 4 + 1), 0x11);
  // Filter byte 0 (None), so 0x11 decodes as it is.
  for (uint32_t y = 0; y < h; ++y) raw[y * (w * 4 + 1)] = 0;
  // A mebibyte of zeros after the image; at level 9 it compresses to little.
  raw.resize(raw.size() + (1u << 20), 0);
  std::vector<uint8_t> z = pngtest::Zlib(raw, 9);
  // Flips the last byte of the Adler-32 trailer, which covers the extra zeros as well.
  z.back() ^= 0xFF;
  const std::vector<uint8_t> file =
      Chunks().Add("IHDR", pngtest::Ihdr(w, h, 8, 6, 0)).Add("IDAT", z).Add("IEND", {}).bytes;
  pngdec::Image img;
  const pngdec::Result r = Decode(file, img);
  ASSERT_TRUE(r) << r.message;
  // Sixteen pixels with 0x11 in every channel.
  EXPECT_EQ(img.rgba, std::vector<uint8_t>(w * h * 4, 0x11));
}

TEST(PngDecoder, StreamOfExactlyTheImageChecksItsAdler) {
  // GreyData holds exactly the 6 bytes the image needs, so the trailer directly follows the last
  // row and still has to be checked.
  std::vector<uint8_t> z = GreyData();
  z.back() ^= 1;
  pngdec::Image img;
  const pngdec::Result r = Decode(Chunks().Add("IHDR", GreyIhdr()).Add("IDAT", z).Add("IEND", {}).bytes, img);
  EXPECT_EQ(r.error, Error::ZlibChecksum) << r.message;
}

// The Adler-32 trailer read wherever the IDAT boundaries fall: whole in the last chunk, split
// over two or spread one byte per chunk; each byte of it wrong is caught, a right one passes.
TEST(PngDecoder, AdlerTrailerSplitAcrossIdatChunks) {
  std::vector<uint8_t> raw;
  for (uint32_t y = 0; y < 3; ++y) {
    // The filter byte y % 5 gives None, Sub and Up to the three rows.
    raw.push_back(static_cast<uint8_t>(y % 5));
    for (uint32_t x = 0; x < 7; ++x) raw.push_back(static_cast<uint8_t>(x * 31 + y * 7));
  }
  const std::vector<uint8_t> z = pngtest::Zlib(raw);
  // The number of trailer bytes moved to the second IDAT: 0 leaves it empty, 4 moves the whole
  // trailer.
  for (size_t split : {0, 1, 2, 3, 4, 5}) {  // trailer bytes moved to later IDATs (5: one byte each)
    for (int bad_byte : {-1, 0, 1, 2, 3}) {
      std::vector<uint8_t> zz = z;
      // Flips one bit of one of the four big-endian trailer bytes; -1 keeps the trailer intact.
      if (bad_byte >= 0) zz[zz.size() - 4 + static_cast<size_t>(bad_byte)] ^= 0x10;
      Chunks c;
      c.Add("IHDR", GreyIhdr(7, 3));
      if (split == 5) {
        c.Add("IDAT", std::vector<uint8_t>(zz.begin(), zz.end() - 4));
        for (size_t i = zz.size() - 4; i < zz.size(); ++i) c.Add("IDAT", {zz[i]});
      } else {
        // Iterator arithmetic needs a signed distance.
        const auto cut = zz.end() - static_cast<ptrdiff_t>(split);
        c.Add("IDAT", std::vector<uint8_t>(zz.begin(), cut)).Add("IDAT", std::vector<uint8_t>(cut, zz.end()));
      }
      c.Add("IEND", {});
      pngdec::Image img;
      const pngdec::Result r = Decode(c.bytes, img);
      SCOPED_TRACE(testing::Message() << "split " << split << ", bad byte " << bad_byte);
      // An intact trailer must decode at every split, and each flipped byte must give the checksum
      // error.
      EXPECT_EQ(r.error, bad_byte < 0 ? Error::Ok : Error::ZlibChecksum) << r.message;
    }
  }
}

TEST(PngDecoder, TextChunksAreKeptInFileOrderAndBadOnesDropped) {
  const auto text = [](const std::string& k, const std::string& t) {
    std::vector<uint8_t> b(k.begin(), k.end());
    b.push_back(0);
    b.insert(b.end(), t.begin(), t.end());
    return b;
  };
  Chunks c;
  // The second tEXt has no NUL separating the keyword from the text.
  c.Add("IHDR", GreyIhdr()).Add("tEXt", text("Title", "first")).Add("tEXt", {'n', 'o', 'n', 'u', 'l'});
  // One keyword is empty and one is 80 bytes long, both outside PNG's range of 1 to 79.
  c.Add("tEXt", text("", "empty keyword")).Add("tEXt", text(std::string(80, 'k'), "keyword too long"));
  c.Add("tEXt", text("Broken", "crc"));
  // An ancillary chunk with a bad CRC is dropped rather than failing the decode, unlike the
  // critical IEND case above.
  c.bytes[c.bytes.size() - 1] ^= 1;  // that last tEXt's CRC
  // A tEXt after IDAT is still kept, and its text keeps all 3 bytes, including the embedded NUL.
  c.Add("IDAT", GreyData()).Add("tEXt", text("Author", std::string("a\0b", 3))).Add("IEND", {});
  pngdec::Image img;
  ASSERT_TRUE(Decode(c.bytes, img));
  // Only "Title" and "Author" survive, in file order.
  ASSERT_EQ(img.texts.size(), 2u);
  EXPECT_EQ(img.texts[0].keyword, "Title");
  EXPECT_EQ(img.texts[0].text, "first");
  EXPECT_EQ(img.texts[1].keyword, "Author");
  EXPECT_EQ(img.texts[1].text, std::string("a\0b", 3));
}

TEST(PngDecoder, TransparencyChunksThatCannotApplyAreIgnored) {
  // Grey 2x2, all samples 0; a tRNS key of 0 would make them transparent.
  const struct {
    const char* what;
    std::vector<uint8_t> trns;
    bool after_idat;
    uint8_t want_alpha;
  } cases[] = {
      {"valid key", {0, 0}, false, 0},
      {"wrong length", {0, 0, 0}, false, 255},
      {"after IDAT", {0, 0}, true, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Chunks f;
    f.Add("IHDR", GreyIhdr());
    if (!c.after_idat) f.Add("tRNS", c.trns);
    f.Add("IDAT", GreyData());
    if (c.after_idat) f.Add("tRNS", c.trns);
    f.Add("IEND", {});
    pngdec::Image img;
    ASSERT_TRUE(Decode(f.bytes, img));
    // Byte 3 is the first pixel's alpha; 0 means the key was applied.
    EXPECT_EQ(img.rgba[3], c.want_alpha);
  }
}

TEST(PngDecoder, PaletteTransparencyLongerThanThePaletteIsCutToIt) {
  // Two palette entries, three alphas; index 2 lies beyond the palette and stays opaque black.
  const std::vector<uint8_t> raw = {0, 0, 1, 2};
  const std::vector<uint8_t> file = Chunks()
                                        .Add("IHDR", pngtest::Ihdr(3, 1, 8, 3, 0))
                                        .Add("PLTE", {10, 20, 30, 40, 50, 60})
                                        .Add("tRNS", {100, 150, 200})
                                        .Add("IDAT", pngtest::Zlib(raw))
                                        .Add("IEND", {})
                                        .bytes;
  pngdec::Image img;
  ASSERT_TRUE(Decode(file, img));
  // The third alpha, 200, has no palette entry and is dropped.
  EXPECT_EQ(img.rgba, (std::vector<uint8_t>{10, 20, 30, 100, 40, 50, 60, 150, 0, 0, 0, 255}));
}

TEST(PngDecoder, NullOrEmptyInputIsABadSignature) {
  pngdec::Image img;
  // A null pointer, with size 0 and with a nonzero size alike, must stop at the signature check.
  EXPECT_EQ(pngdec::Decode(nullptr, 0, img).error, Error::BadSignature);
  EXPECT_EQ(pngdec::Decode(nullptr, 100, img).error, Error::BadSignature);
}

}  // namespace
