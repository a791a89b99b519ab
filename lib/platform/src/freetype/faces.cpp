// The face set of a font: its own face at the size Windows would give the request, fallback
// faces per character, and the size and rendering mode each face is set to.
#include "faces.h"

#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace plat::textimpl {

namespace {

// Small text from faces with their own TrueType hinting renders hinted monochrome: that is
// what makes an 8-point UI font crisp, as on the desktop the form was drawn for (the CJK
// fallback face has hints too, so a mixed caption keeps one weight). Larger text, and faces
// that only the auto-hinter can fit to the grid, render anti-aliased: monochrome turns their
// curves into stairs.
constexpr int kMonoMaxPixelsPerEm = 16;

bool HasBytecodeHints(FT_Face face) {
  if (!FT_IS_SFNT(face)) return false;
  FT_ULong length = 0;
  return FT_Load_Sfnt_Table(face, TTAG_fpgm, 0, nullptr, &length) == 0 && length > 0;
}

// round(units * ppem / unitsPerEm) with a whole em.
int ScaleRound(long units, int ppem, int units_per_em) {
  if (units_per_em <= 0) return 0;
  const long long num = static_cast<long long>(units) * ppem * 2 + units_per_em;
  return static_cast<int>(num / (2LL * units_per_em));
}

// Negative heights are the em height, positive ones the cell height (ascent + descent),
// zero the default of the form's font.
int RequestedPixelsPerEm(FT_Face face, int height) {
  constexpr int kLargest = 2048;  // beyond any screen; keeps the arithmetic in range
  if (height < 0) return height < -kLargest ? kLargest : -height;
  if (height == 0) return 11;
  height = std::min(height, kLargest);
  const auto [ascent, descent] = DesignExtent(face);
  if (!FT_IS_SCALABLE(face) || ascent + descent <= 0) return height;
  return std::clamp(ScaleRound(static_cast<long>(height) * face->units_per_EM, 1,
                               static_cast<int>(ascent + descent)),
                    1, kLargest);
}

}  // namespace

int ScaleRound64(long units, long ppem64, int units_per_em) {
  if (units_per_em <= 0) return 0;
  const long long den = 64LL * units_per_em;
  return static_cast<int>((static_cast<long long>(units) * ppem64 * 2 + den) / (2 * den));
}

std::pair<long, long> DesignExtent(FT_Face face) {
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 != nullptr && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
    return {os2->usWinAscent, os2->usWinDescent};
  }
  const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
  if (hhea != nullptr && hhea->Ascender - hhea->Descender > 0) {
    return {hhea->Ascender, -static_cast<long>(hhea->Descender)};
  }
  return {face->ascender, -static_cast<long>(face->descender)};
}

FaceSet::FaceSet(std::shared_ptr<FontLibrary> library, FontRequest request, long ppem64)
    : library_(std::move(library)),
      request_(std::move(request)),
      ppem64_(ppem64),
      ppem_(static_cast<int>((ppem64 + 32) / 64)) {
  ascii_.fill(kUnknown);
}

std::optional<FaceSet> FaceSet::Open(std::shared_ptr<FontLibrary> library, const FontRequest& request,
                                     const FaceChoice& choice, double scale) {
  FacePtr face(library->OpenFace(choice), FaceDeleter{library});
  if (!face) return std::nullopt;
  const int ppem = RequestedPixelsPerEm(face.get(), request.height);
  FaceSet set(std::move(library), request, std::max(64L, std::lround(ppem * scale * 64.0)));
  if (!set.Add(std::move(face), choice)) return std::nullopt;
  return set;
}

bool FaceSet::Add(FacePtr face, const FaceChoice& choice) {
  if (FT_IS_SCALABLE(face.get())) {
    const FT_Error e = ppem64_ % 64 == 0
                           ? FT_Set_Pixel_Sizes(face.get(), 0, static_cast<FT_UInt>(ppem_))
                           : FT_Set_Char_Size(face.get(), 0, static_cast<FT_F26Dot6>(ppem64_), 72, 72);
    if (e != 0) return false;
  } else if (face->num_fixed_sizes > 0) {
    // A bitmap-only face: the strike nearest the requested size.
    int best = 0;
    for (int i = 1; i < face->num_fixed_sizes; ++i) {
      if (std::abs(face->available_sizes[i].height - ppem_) <
          std::abs(face->available_sizes[best].height - ppem_)) {
        best = i;
      }
    }
    if (FT_Select_Size(face.get(), best) != 0) return false;
  } else {
    return false;
  }
  if (choice.transform) {
    FT_Matrix matrix = choice.matrix;
    FT_Set_Transform(face.get(), &matrix, nullptr);
  }
  const bool mono = ppem_ <= kMonoMaxPixelsPerEm && HasBytecodeHints(face.get());
  faces_.push_back(Face{std::move(face), choice.file, choice.index, choice.embolden, mono, choice.bundled});
  return true;
}

GlyphRef FaceSet::Find(char32_t c) {
  if (const std::optional<GlyphRef> ref = FindWithoutSearch(c)) return *ref;
  return FindWith(c, Search(c));
}

// Control characters never start a search: no face draws them.
std::optional<GlyphRef> FaceSet::FindWithoutSearch(char32_t c) {
  if (c < ascii_.size() && ascii_[c].face != kUnknown.face) return ascii_[c];
  if (auto it = chars_.find(c); it != chars_.end()) return it->second;
  for (uint32_t i = 0; i < faces_.size(); ++i) {
    // The built-in font comes after every installed one, unless it is the font's own face.
    if (faces_[i].bundled && i != 0) continue;
    if (FT_UInt index = FT_Get_Char_Index(faces_[i].face.get(), c); index != 0) {
      return Remember(c, GlyphRef{i, index});
    }
  }
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return Remember(c, GlyphRef{0, 0});
  return std::nullopt;
}

// A face found for the character since the search (by another thread's look-up) comes first,
// as it would have then.
GlyphRef FaceSet::FindWith(char32_t c, const std::optional<FaceChoice>& choice) {
  if (const std::optional<GlyphRef> ref = FindWithoutSearch(c)) return *ref;
  if (choice) {
    if (const std::optional<GlyphRef> ref = AddFallback(*choice, c)) return Remember(c, *ref);
  }
  return Remember(c, AddFallback(FontLibrary::Bundled(request_), c).value_or(GlyphRef{0, 0}));
}

GlyphRef FaceSet::Remember(char32_t c, GlyphRef ref) {
  if (c < ascii_.size()) {
    ascii_[c] = ref;
  } else {
    chars_.emplace(c, ref);
  }
  return ref;
}

// The character from `choice`, which is opened and kept unless the set has it already;
// nullopt when the face lacks the character (or cannot be opened).
std::optional<GlyphRef> FaceSet::AddFallback(const FaceChoice& choice, char32_t c) {
  for (uint32_t i = 0; i < faces_.size(); ++i) {
    const Face& f = faces_[i];
    if (f.bundled == choice.bundled && f.file == choice.file && f.index == choice.index) {
      // Known already: only the built-in font is not searched in FindWithoutSearch.
      const FT_UInt index = f.bundled ? FT_Get_Char_Index(f.face.get(), c) : 0;
      return index != 0 ? std::optional(GlyphRef{i, index}) : std::nullopt;
    }
  }
  FacePtr face(library_->OpenFace(choice), FaceDeleter{library_});
  if (!face) return std::nullopt;
  const FT_UInt index = FT_Get_Char_Index(face.get(), c);
  if (index == 0 || !Add(std::move(face), choice)) return std::nullopt;
  return GlyphRef{static_cast<uint32_t>(faces_.size() - 1), index};
}

}  // namespace plat::textimpl
