// The glyphs of a font's faces as grey coverage, rendered once per face and glyph and kept.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "faces.h"

namespace plat::textimpl {

// A rendered glyph: grey coverage, its offset from the pen on the baseline, and its advance.
struct Glyph {
  int left = 0;
  int top = 0;  // rows above the baseline
  int width = 0;
  int rows = 0;
  int advance = 0;
  std::vector<uint8_t> coverage;  // rows x width, 0 (none) to 255 (full)
};

// Owns the font's face set: fonts are shared by every control (and thread) that draws text, and
// a FreeType face is used by one thread at a time, so finding a face, opening a fallback and
// rendering all happen under the cache's lock, held through an Access.
class GlyphCache {
 public:
  explicit GlyphCache(FaceSet faces) : faces_(std::move(faces)) {}

  // The cache held for a run of look-ups (one line of text).
  class Access {
   public:
    explicit Access(GlyphCache& cache) : cache_(cache), lock_(cache.mutex_) {}
    // The glyph that draws `c`, from the first face that has it. The reference stays valid
    // for the font's life: glyphs are never dropped.
    const Glyph& Of(char32_t c) { return cache_.Render(cache_.faces_.Find(c)); }
    // Of, for a thread that searches for a face without holding the cache (see FaceSet).
    const Glyph* OfWithoutSearch(char32_t c) {
      const std::optional<GlyphRef> ref = cache_.faces_.FindWithoutSearch(c);
      return ref ? &cache_.Render(*ref) : nullptr;
    }
    const Glyph& OfWith(char32_t c, const std::optional<FaceChoice>& choice) {
      return cache_.Render(cache_.faces_.FindWith(c, choice));
    }
    const FaceSet& Faces() const { return cache_.faces_; }

   private:
    GlyphCache& cache_;
    std::lock_guard<std::mutex> lock_;
  };
  Access Lock() { return Access(*this); }
  // fontconfig's choice of a face for `c`, made without the lock.
  std::optional<FaceChoice> Search(char32_t c) const { return faces_.Search(c); }

 private:
  const Glyph& Render(GlyphRef ref);

  std::mutex mutex_;
  FaceSet faces_;
  std::unordered_map<uint64_t, Glyph> glyphs_;  // by face << 32 | glyph index
};

}  // namespace plat::textimpl
