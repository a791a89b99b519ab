// The graphic base class, the picture and the registry of picture formats.
#include "vcl/Graphic.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <utility>

#include "platform/draw.h"
#include "platform/names.h"
#include "vcl/Classes.h"
#include "vcl/Prefetch.h"
#include "vcl/SysUtils.h"

namespace vcl {

namespace {

// Strips one leading dot and lowercases ASCII letters, so ".PNG", "Png" and "png" all become
// "png". Registration and look-up both pass through it, so they agree on the form of a key.
std::string NormalExtension(const std::string& extension) {
  return plat::AsciiLowercase(!extension.empty() && extension[0] == '.' ? extension.substr(1) : extension);
}

// Lists keep their nodes in place, so the pointers that the look-ups hand out stay valid
// while other formats register.
struct Registry {
  // Holds at most one entry per normalised extension, because re-registering an extension
  // overwrites its entry in place.
  std::list<TPictureFormat> by_extension;  // registration order
  // Keyed by class name. When a later registration takes over an extension, the earlier class
  // keeps its entry here and stays findable by name.
  std::map<std::string, TPictureFormat> by_class;
};

// The formats, once every unit has registered its own.
Registry& Formats() {
  static Registry registry;
  RunRegistrars();
  return registry;
}

// Clips one axis: the image spans [pos, pos + len) and the surface [0, limit).
bool ClipAxis(int pos, int len, int limit, int& src, int& dst, int& out_len) {
  // The bounds are 64-bit so that pos + len cannot overflow int. For example, pos = -3, len = 10,
  // limit = 5 gives begin 0 and end 5, so src = 3, dst = 0 and out_len = 5.
  const int64_t begin = std::max<int64_t>(pos, 0);
  const int64_t end = std::min<int64_t>(int64_t{pos} + len, limit);
  // The check comes after the arithmetic. The outputs are written only on success, so callers see
  // them untouched when nothing is visible.
  if (len <= 0 || limit <= 0 || end <= begin) return false;
  src = static_cast<int>(begin - pos);
  dst = static_cast<int>(begin);
  out_len = static_cast<int>(end - begin);
  return true;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EReadError("Cannot open file \"" + path + "\"");
  // The extra parentheses keep this from parsing as a function declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that opens but fails mid-read throws as well, rather than returning a partial image.
  if (in.bad()) throw EReadError("Error reading file \"" + path + "\"");
  return bytes;
}

std::unique_ptr<TGraphic> Create(const TPictureFormat& format) {
  // A missing factory and a factory that returns null both throw. Callers can therefore rely on a
  // non-null graphic.
  std::unique_ptr<TGraphic> graphic = format.Factory ? format.Factory() : nullptr;
  if (!graphic) throw EInvalidGraphic("Picture format '" + format.ClassName + "' cannot be created");
  return graphic;
}

}  // namespace

TGraphic::~TGraphic() = default;

void TGraphic::LoadFromFile(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  // The whole file is read before decoding, so decoding sees one contiguous buffer.
  LoadFromBytes(bytes.data(), bytes.size());
}

bool ClipDraw(const plat::Surface32& dst, int x, int y, int width, int height, TDrawClip& out) {
  // A surface without pixels draws nothing.
  if (dst.bits == nullptr) return false;
  TDrawClip c;
  // Each axis is clipped on its own, and out is assigned only when both give a visible span.
  if (!ClipAxis(x, width, dst.width, c.src_x, c.dst_x, c.width)) return false;
  if (!ClipAxis(y, height, dst.height, c.src_y, c.dst_y, c.height)) return false;
  out = c;
  return true;
}

void TGraphic::DrawPixels(const plat::Surface32& dst, int x, int y, const uint32_t* pixels, int width, int height,
                          TRowDraw row) const {
  if (!dst.Scaled()) {
    TDrawClip c;
    if (!ClipDraw(dst, x, y, width, height, c)) return;
    for (int r = 0; r < c.height; ++r)
      row(dst.Row(c.dst_y + r) + c.dst_x, pixels + static_cast<size_t>(c.src_y + r) * width + c.src_x, c.width);
    return;
  }
  // Resampled once for the scale, not on every paint: the artwork is repainted often.
  const int dw = plat::ToDevicePixels(width, dst.scale), dh = plat::ToDevicePixels(height, dst.scale);
  // The cached copy is reused while the scale and the device size match. DropScaledCopy resets
  // scaled_for_ so that the next scaled draw resamples.
  if (scaled_for_ != dst.scale || scaled_width_ != dw || scaled_height_ != dh) {
    scaled_ = plat::ResampleBilinear(pixels, width, height, width, dw, dh);
    scaled_for_ = dst.scale;
    scaled_width_ = dw;
    scaled_height_ = dh;
  }
  // If resampling produced nothing, nothing is drawn.
  if (scaled_.empty()) return;
  TDrawClip c;
  // Clipping is done in device pixels against the unscaled pixel view, after converting the
  // logical position.
  if (!ClipDraw(dst.Pixels(), dst.DeviceX(x), dst.DeviceY(y), dw, dh, c)) return;
  for (int r = 0; r < c.height; ++r)
    row(dst.Row(c.dst_y + r) + c.dst_x, scaled_.data() + static_cast<size_t>(c.src_y + r) * dw + c.src_x, c.width);
}

void TGraphic::DropScaledCopy() const {
  scaled_.clear();
  scaled_.shrink_to_fit();
  scaled_for_ = 0;
}

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

std::unique_ptr<TGraphic> DecodePictureData(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) throw EInvalidGraphic("Picture data is empty");
  // The first byte is the class name's length (1 to 255), followed by the name and then the
  // graphic's own bytes. For example, with data[0] = 3 and name "Abc", LoadFromBytes gets data + 4
  // and size - 4.
  const size_t name_length = data[0];
  if (name_length == 0 || size < 1 + name_length)
    throw EInvalidGraphic("Picture data ends inside the class name");
  const std::string class_name(reinterpret_cast<const char*>(data + 1), name_length);
  const TPictureFormat* format = TPicture::FindGraphicClass(class_name);
  if (format == nullptr) throw EInvalidGraphic("Unknown picture format '" + class_name + "'");
  std::unique_ptr<TGraphic> graphic = Create(*format);
  graphic->LoadFromBytes(data + 1 + name_length, size - 1 - name_length);
  return graphic;
}

void TPicture::LoadFromData(const uint8_t* data, size_t size) {
  // Into a fresh graphic first, so a bad image leaves the current one untouched.
  std::unique_ptr<TGraphic> graphic = data != nullptr ? prefetch::TakePicture(data, size) : nullptr;
  // A graphic already decoded by the prefetch worker is used when one matches. Otherwise the data
  // is decoded here, and null or empty data throws.
  if (!graphic) graphic = DecodePictureData(data, size);
  graphic_ = std::move(graphic);
  Changed();
}

void TPicture::LoadFromFile(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.find_last_of('.');
  // A dot counts only if it comes after the last slash. So "a.b.png" gives "png", while
  // "dir.x/file" and "file." both give an empty extension and throw.
  const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string extension = has_extension ? path.substr(dot + 1) : std::string();
  if (extension.empty()) throw EInvalidGraphic("Picture file \"" + path + "\" has no extension");
  const TPictureFormat* format = FindFileFormat(extension);
  if (format == nullptr) throw EInvalidGraphic("Unknown picture file extension (." + extension + ")");
  std::unique_ptr<TGraphic> graphic = Create(*format);
  graphic->LoadFromFile(path);
  // The old graphic is replaced only after loading succeeds, so a throw leaves it in place.
  graphic_ = std::move(graphic);
  Changed();
}

void TPicture::SetGraphic(std::unique_ptr<TGraphic> graphic) {
  graphic_ = std::move(graphic);
  Changed();
}

void TPicture::Changed() {
  if (OnChange) OnChange();
}

void TPicture::RegisterFileFormat(const std::string& extension, const std::string& description,
                                  const std::string& class_name, TGraphicFactory factory) {
  Registry& r = Formats();
  TPictureFormat format{NormalExtension(extension), description, class_name, std::move(factory)};
  auto same = std::find_if(r.by_extension.begin(), r.by_extension.end(),
                           [&](const TPictureFormat& f) { return f.Extension == format.Extension; });
  // Replacing in place keeps the extension's position in registration order.
  if (same != r.by_extension.end())
    *same = format;
  else
    r.by_extension.push_back(format);
  r.by_class[class_name] = std::move(format);
}

void TPicture::UnregisterGraphicClass(const std::string& class_name) {
  Registry& r = Formats();
  // Removes every extension registered to this class, not just the first.
  r.by_extension.remove_if([&](const TPictureFormat& f) { return f.ClassName == class_name; });
  r.by_class.erase(class_name);
}

const TPictureFormat* TPicture::FindFileFormat(const std::string& extension) {
  const Registry& r = Formats();
  const std::string wanted = NormalExtension(extension);
  for (const TPictureFormat& f : r.by_extension)
    if (f.Extension == wanted) return &f;
  return nullptr;
}

const TPictureFormat* TPicture::FindGraphicClass(const std::string& class_name) {
  const Registry& r = Formats();
  auto it = r.by_class.find(class_name);
  // The pointer refers to the map node and stays valid until this class is unregistered.
  return it == r.by_class.end() ? nullptr : &it->second;
}

std::vector<TPictureFormat> TPicture::FileFormats() {
  const Registry& r = Formats();
  // Returns a copy, so later registrations do not change the caller's list.
  return {r.by_extension.begin(), r.by_extension.end()};
}

}  // namespace vcl
