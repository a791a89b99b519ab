// libpng's classic API with the transforms that make its output ours (see the header).
#include "libpng_reference.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <fstream>

namespace libpng_ref {
namespace {

// Read cursor over the caller's bytes: `data` advances and `left` shrinks with each read. `error`
// is the caller's message slot, possibly null, and is handed to libpng as its error pointer.
struct Source {
  const uint8_t* data;
  size_t left;
  std::string* error;
};

// libpng's read callback. A request for more bytes than remain raises png_error before anything is
// copied, so OnError jumps back into Run. An empty buffer therefore fails at the first read, the
// signature.
void ReadFromMemory(png_structp png, png_bytep out, size_t n) {
  auto* s = static_cast<Source*>(png_get_io_ptr(png));
  if (n > s->left) png_error(png, "the file ends early");
  std::memcpy(out, s->data, n);
  s->data += n;
  s->left -= n;
}

// Keeps libpng's message and leaves through the jump buffer; warnings are not errors.
void OnError(png_structp png, png_const_charp message) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  if (error) *error = message ? message : "libpng refused the file";
  png_longjmp(png, 1);
}
void OnWarning(png_structp, png_const_charp) {}

// Plain C-style body so that the jump skips no destructor: every C++ object lives in the caller.
bool Run(Source* source, Image* out, std::vector<uint8_t*>* rows) {
  // `source->error` becomes the error pointer, so OnError writes the message into the caller's
  // string.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, source->error, OnError, OnWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // setjmp returns non-zero when OnError jumps back from any libpng call below, so this one branch
  // frees both structs for every failure.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, source, ReadFromMemory);
  png_read_info(png, info);
  // These transforms must be set after png_read_info and before png_read_update_info. Only after
  // the update do width and rowbytes describe the output format.
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  // The buffer below is sized as width × 4, so any other row size would overflow it. For example,
  // width 10 must give 40 bytes.
  if (png_get_rowbytes(png, info) != size_t{out->width} * 4) png_error(png, "unexpected row size");
  out->rgba.resize(size_t{out->width} * out->height * 4);
  rows->resize(out->height);
  // Each row pointer points into `rgba`, so png_read_image writes the pixels in place. Interlace
  // handling runs every Adam7 pass over these rows.
  for (uint32_t y = 0; y < out->height; ++y) (*rows)[y] = out->rgba.data() + size_t{y} * out->width * 4;
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

bool DecodeInto(const uint8_t* data, size_t size, Image* out, std::vector<uint8_t*>* rows, std::string* error) {
  Source source{data, size, error};
  return Run(&source, out, rows);
}

std::optional<Image> Decode(const uint8_t* data, size_t size, std::string* error) {
  Image image;
  std::vector<uint8_t*> rows;
  // `rows` is a local, since a single decode gains nothing from reusing the pointer storage.
  if (!DecodeInto(data, size, &image, &rows, error)) return std::nullopt;
  return image;
}

std::optional<Image> DecodeFile(const std::filesystem::path& path, std::string* error) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // When the size cannot be read, the vector stays empty and the error branch below reports it. An
  // existing empty file reads zero bytes, succeeds, and is then refused by libpng.
  std::vector<uint8_t> file(ec ? 0 : size);
  std::ifstream in(path, std::ios::binary);
  if (ec || !in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()))) {
    if (error) *error = "cannot read " + path.string();
    return std::nullopt;
  }
  return Decode(file, error);
}

}  // namespace libpng_ref
