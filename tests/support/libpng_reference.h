// libpng as the reference decoder of the tests and benchmarks, set up to give what our
// decoder gives: 8-bit RGBA, palettes and low depths expanded, 16-bit samples scaled with
// rounding, grey copied to RGB, an opaque alpha where the file has none, every Adam7 pass, and
// no gamma handling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace libpng_ref {

struct Image {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;  // row by row, 4 bytes a pixel
  const uint8_t* At(uint32_t x, uint32_t y) const { return &rgba[(size_t{y} * width + x) * 4]; }
  uint8_t A(uint32_t x, uint32_t y) const { return At(x, y)[3]; }
};

// Decodes into out, reusing its pixels and the row pointers' storage (a benchmark decodes the
// same file again and again). False, with libpng's message in error when asked, when libpng
// refuses the file.
bool DecodeInto(const uint8_t* data, size_t size, Image* out, std::vector<uint8_t*>* rows,
                std::string* error = nullptr);

// libpng's pixels for a file in memory or on disk, or nothing when libpng refuses it.
std::optional<Image> Decode(const uint8_t* data, size_t size, std::string* error = nullptr);
inline std::optional<Image> Decode(const std::vector<uint8_t>& file, std::string* error = nullptr) {
  return Decode(file.data(), file.size(), error);
}
std::optional<Image> DecodeFile(const std::filesystem::path& path, std::string* error = nullptr);

}  // namespace libpng_ref
