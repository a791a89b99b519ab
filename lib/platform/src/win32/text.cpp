// Fonts and text on Win32: GDI fonts of the requested face and height, measured by
// GetTextMetricsW, and drawn with DrawTextW into our 32-bit surfaces. Windows maps the
// form's "MS Sans Serif" and links fonts for the characters a face lacks (the Chinese part of
// the captions) by itself.
#include <map>
#include <mutex>
#include <tuple>

#include "win32_backend.h"

namespace plat {

using namespace win32;

namespace {

class GdiFont final : public Font {
 public:
  explicit GdiFont(const FontRequest& r) {
    const std::u16string face = Utf8ToUtf16(r.name);
    font_ = ::CreateFontW(r.height, 0, 0, 0, r.bold ? FW_BOLD : FW_NORMAL, r.italic, FALSE, FALSE,
                          DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                          DEFAULT_PITCH | FF_DONTCARE, reinterpret_cast<const wchar_t*>(face.c_str()));
    HDC dc = ::CreateCompatibleDC(nullptr);
    if (dc) {
      HGDIOBJ old = ::SelectObject(dc, font_ ? static_cast<HGDIOBJ>(font_) : ::GetStockObject(DEFAULT_GUI_FONT));
      ::TEXTMETRICW tm{};
      if (::GetTextMetricsW(dc, &tm)) {
        metrics_.height = tm.tmHeight;
        metrics_.ascent = tm.tmAscent;
        metrics_.descent = tm.tmDescent;
        metrics_.average_char_width = tm.tmAveCharWidth;
      }
      ::SelectObject(dc, old);
      ::DeleteDC(dc);
    }
  }
  ~GdiFont() override {
    if (font_) ::DeleteObject(font_);
  }
  GdiFont(const GdiFont&) = delete;
  GdiFont& operator=(const GdiFont&) = delete;

  HFONT handle() const { return font_; }
  const TextMetrics& Metrics() const override { return metrics_; }

  // gdi32 alone, on a DC of this call's own: measuring the text makes the system load the faces
  // it links in for characters the font lacks (the Chinese part of the captions).
  void Prepare(std::u16string_view text) const override {
    HDC dc = ::CreateCompatibleDC(nullptr);
    if (!dc) return;
    HGDIOBJ old = ::SelectObject(dc, font_);
    ::SIZE size{};
    ::GetTextExtentPoint32W(dc, reinterpret_cast<const wchar_t*>(text.data()), static_cast<int>(text.size()), &size);
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
  }

  int TextWidth(std::u16string_view text, bool expand_tabs) const override {
    HDC dc = ::CreateCompatibleDC(nullptr);
    if (!dc) return 0;
    HGDIOBJ old = ::SelectObject(dc, font_);
    ::RECT r{0, 0, 0, 0};
    ::DrawTextW(dc, reinterpret_cast<const wchar_t*>(text.data()), static_cast<int>(text.size()), &r,
                DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX | (expand_tabs ? DT_EXPANDTABS : 0u));
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
    return r.right - r.left;
  }

  void Draw(const Surface32& dst, int x, int y, std::u16string_view text, uint32_t color, const Rect& clip,
            bool expand_tabs) const override {
    DrawWithGdi(dst, clip, [&](HDC dc) {
      HGDIOBJ old = ::SelectObject(dc, font_);
      ::SetBkMode(dc, TRANSPARENT);
      ::SetTextColor(dc, ColorRef(color));
      ::RECT r{x, y, x + 1, y + 1};
      ::DrawTextW(dc, reinterpret_cast<const wchar_t*>(text.data()), static_cast<int>(text.size()), &r,
                  DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP | (expand_tabs ? DT_EXPANDTABS : 0u));
      ::SelectObject(dc, old);
    });
  }

 private:
  HFONT font_ = nullptr;
  TextMetrics metrics_;
};

}  // namespace

void Font::StartLibrary() {}

std::shared_ptr<Font> Font::Create(const FontRequest& request) {
  static CriticalSection mutex;
  static std::map<std::tuple<std::string, int, bool, bool>, std::shared_ptr<Font>> fonts;
  const std::lock_guard<CriticalSection> lock(mutex);
  auto& slot = fonts[{request.name, request.height, request.bold, request.italic}];
  if (!slot) slot = std::make_shared<GdiFont>(request);
  return slot;
}

int DrawTextW(const Surface32& dst, const Font& font, std::u16string_view text, Rect& rect, uint32_t format,
              uint32_t color) {
  const auto* gdi = dynamic_cast<const GdiFont*>(&font);
  if (!gdi) return 0;
  const wchar_t* s = reinterpret_cast<const wchar_t*>(text.data());
  const int n = static_cast<int>(text.size());
  int height = 0;
  if (format & DT_CALCRECT) {
    HDC dc = ::CreateCompatibleDC(nullptr);
    if (!dc) return 0;
    HGDIOBJ old = ::SelectObject(dc, gdi->handle());
    ::RECT r = Native(rect);
    height = ::DrawTextW(dc, s, n, &r, format);
    rect = Seam(r);
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
    return height;
  }
  // Unclipped text may reach past the rectangle: then the whole surface is the area.
  const Rect area = (format & DT_NOCLIP) ? Rect{0, 0, dst.width, dst.height} : rect;
  DrawWithGdi(dst, area, [&](HDC dc) {
    HGDIOBJ old = ::SelectObject(dc, gdi->handle());
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ColorRef(color));
    ::RECT r = Native(rect);
    height = ::DrawTextW(dc, s, n, &r, format);
    ::SelectObject(dc, old);
  });
  return height;
}

}  // namespace plat
