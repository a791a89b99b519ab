// The faces that draw one font: its own face, then the fallback faces found for characters it
// lacks, each set to the font's size; and which of them draws each character.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "text_internal.h"

namespace plat::textimpl {

// Windows rounds each of ascent and descent on its own: round(units * ppem / unitsPerEm), with
// the em in 64ths of a pixel (a scaled font's em need not be whole).
int ScaleRound64(long units, long ppem64, int units_per_em);

// The vertical extent in font units, the way GDI reads it for tmAscent/tmDescent: OS/2
// usWinAscent/usWinDescent, else hhea, else what FreeType has for a face without either.
std::pair<long, long> DesignExtent(FT_Face face);

struct FaceDeleter {
  std::shared_ptr<FontLibrary> library;
  void operator()(FT_FaceRec_* face) const { library->CloseFace(face); }
};
using FacePtr = std::unique_ptr<FT_FaceRec_, FaceDeleter>;

// An open face, set to its font's size, with how its glyphs are rendered.
struct Face {
  FacePtr face;
  std::string file;
  int index = 0;
  bool embolden = false;  // a bold request the family has no bold face for: glyphs are overstruck
  bool mono = false;      // hinted monochrome (small text from a face with its own hints)
  bool bundled = false;   // the built-in font
};

// Which face draws a character and with which glyph; face 0 is the font's own face.
struct GlyphRef {
  uint32_t face = 0;
  uint32_t index = 0;
};

// Not thread-safe: finding a face for a character may open a fallback face. The glyph cache
// that owns the set uses it under its lock.
class FaceSet {
 public:
  // The font's own face from `choice`, its em the request's height times `scale` (above 1 for
  // the font that draws on a scaled window's pixels; in 64ths of a pixel, so 1.25 x 11 is
  // 13.75, not 14). nullopt when the face cannot be opened or set to that size.
  static std::optional<FaceSet> Open(std::shared_ptr<FontLibrary> library, const FontRequest& request,
                                     const FaceChoice& choice, double scale);

  // The face and glyph that draw `c`, found on first use and remembered: the first installed
  // face of the set that has it; failing that, fontconfig is asked for one that has it;
  // failing that, the built-in font. {0, 0} (the own face's missing glyph) when none has it.
  GlyphRef Find(char32_t c);
  // Find in two halves, for a thread that searches without holding the set: the face and glyph
  // when no search is needed (known already, in one of the set's faces, or a control
  // character); fontconfig's choice for `c`, which reads nothing that Find changes; and Find
  // with that choice made beforehand, which gives what Find would have given then.
  std::optional<GlyphRef> FindWithoutSearch(char32_t c);
  std::optional<FaceChoice> Search(char32_t c) const { return library_->Match(request_, c); }
  GlyphRef FindWith(char32_t c, const std::optional<FaceChoice>& choice);

  const Face& operator[](uint32_t i) const { return faces_[i]; }
  const Face& Own() const { return faces_[0]; }
  int PixelsPerEm() const { return ppem_; }
  long PixelsPerEm64() const { return ppem64_; }

 private:
  FaceSet(std::shared_ptr<FontLibrary> library, FontRequest request, long ppem64);

  bool Add(FacePtr face, const FaceChoice& choice);
  GlyphRef Remember(char32_t c, GlyphRef ref);
  std::optional<GlyphRef> AddFallback(const FaceChoice& choice, char32_t c);

  static constexpr GlyphRef kUnknown{UINT32_MAX, 0};

  std::shared_ptr<FontLibrary> library_;
  FontRequest request_;
  long ppem64_ = 11 * 64;  // the em in 64ths of a pixel, what the faces are set to
  int ppem_ = 11;          // the em in whole pixels, for the choices made by size
  std::vector<Face> faces_;  // [0] is the font's own face, then fallbacks as found
  std::array<GlyphRef, 128> ascii_{};
  std::unordered_map<char32_t, GlyphRef> chars_;
};

}  // namespace plat::textimpl
