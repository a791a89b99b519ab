// The message box's layout and painting: a red stop sign, the text wrapped at spaces and an OK
// button with a bevel and a focus rectangle, all drawn into the paint's 32-bit surface.
#include "message_box_window.h"

#include <algorithm>
#include <cmath>

#include "platform/draw.h"

namespace plat {
namespace {

constexpr int kMargin = 12;
constexpr int kIcon = 32;
constexpr int kButtonW = 75;
constexpr int kButtonH = 23;
constexpr int kMaxTextWidth = 420;

void Fill(const Surface32& s, Rect r, uint32_t rgb) { FillPixels(s, r, 0xFF000000u | rgb); }

// rgb over an opaque pixel with the coverage a (0 to 1).
uint32_t Mix(uint32_t dst, uint32_t rgb, double a) {
  return 0xFF000000u | BlendRgb(dst, rgb, static_cast<uint32_t>(std::lround(a * 255)), 255);
}

// A red disc with a white cross, anti-aliased by distance to the edges; drawn on the surface's
// own pixels, so a scaled window gets a sharp sign of its size.
void DrawStopSign(const Surface32& s, int ox, int oy) {
  const double c = kIcon / 2.0, radius = kIcon / 2.0 - 1;
  const Rect d = s.DeviceRect(Rect{ox, oy, ox + kIcon, oy + kIcon});
  const int n = d.Width();  // pixels across the sign
  if (n <= 0 || d.Height() <= 0) return;
  const double k = static_cast<double>(n) / kIcon;  // pixels per unit of the sign's drawing
  for (int y = 0; y < d.Height(); ++y) {
    const int sy = d.top + y;
    if (sy < 0 || sy >= s.height) continue;
    for (int x = 0; x < n; ++x) {
      const int sx = d.left + x;
      if (sx < 0 || sx >= s.width) continue;
      const double dx = (x + 0.5) / k - c, dy = (y + 0.5) / k - c;
      const double disc = std::clamp((radius - std::sqrt(dx * dx + dy * dy)) * k + 0.5, 0.0, 1.0);
      if (disc <= 0) continue;
      uint32_t& p = s.Row(sy)[sx];
      p = Mix(p, 0xD42020, disc);
      // The cross: two bars along the diagonals, 2.5 px from the centre line, 9 px long.
      const double d1 = std::abs(dx - dy) / std::sqrt(2.0), d2 = std::abs(dx + dy) / std::sqrt(2.0);
      const double along1 = std::abs(dx + dy) / std::sqrt(2.0), along2 = std::abs(dx - dy) / std::sqrt(2.0);
      double cross = 0;
      if (along1 <= 8) cross = std::max(cross, std::clamp((2.0 - d1) * k + 0.5, 0.0, 1.0));
      if (along2 <= 8) cross = std::max(cross, std::clamp((2.0 - d2) * k + 0.5, 0.0, 1.0));
      if (cross > 0) p = Mix(p, 0xFFFFFF, cross * disc);
    }
  }
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::vector<std::u16string> WrapMessageText(const Font& font, const std::u16string& text, int max_width) {
  std::vector<std::u16string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string para = text.substr(start, end - start);
    if (!para.empty() && para.back() == u'\r') para.pop_back();
    while (font.TextWidth(para) > max_width) {
      size_t cut = para.size();
      while (cut > 0 && font.TextWidth(std::u16string_view(para).substr(0, cut)) > max_width) {
        const size_t sp = para.rfind(u' ', cut - 1);
        cut = (sp == std::u16string::npos || sp == 0) ? cut - 1 : sp;
        // A word is broken between characters, never between the halves of a surrogate pair.
        if (cut > 0 && IsLowSurrogate(para[cut]) && IsHighSurrogate(para[cut - 1])) --cut;
      }
      if (cut == 0) cut = para.size() > 1 && IsHighSurrogate(para[0]) && IsLowSurrogate(para[1]) ? 2 : 1;
      lines.push_back(para.substr(0, cut));
      size_t next = cut;
      while (next < para.size() && para[next] == u' ') ++next;
      para.erase(0, next);
    }
    lines.push_back(para);
    if (end >= text.size()) break;
    start = end + 1;
  }
  while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  return lines;
}

MessageBoxWindow::MessageBoxWindow(std::u16string text, std::shared_ptr<Font> font)
    : text_(std::move(text)), font_(std::move(font)) {}

void MessageBoxWindow::Layout() {
  const int lh = font_ ? font_->Metrics().height : 13;
  int tw = 0;
  if (font_) {
    lines_ = WrapMessageText(*font_, text_, kMaxTextWidth);
    for (auto& l : lines_) tw = std::max(tw, font_->TextWidth(l));
  }
  const int text_h = std::max(kIcon, static_cast<int>(lines_.size()) * lh);
  width = std::max(kMargin * 2 + kIcon + kMargin + tw + kMargin, kButtonW + 2 * kMargin + 80);
  height = kMargin * 2 + text_h + kMargin + kButtonH + kMargin;
  button_ = Rect{(width - kButtonW) / 2, height - kMargin - kButtonH, (width + kButtonW) / 2,
                 height - kMargin};
}

LRESULT MessageBoxWindow::OnWindowMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_PAINT: {
      PaintStruct ps;
      if (BeginPaint(hwnd, &ps)) {
        Paint(ps);
        EndPaint(hwnd, &ps);
      }
      return 0;
    }
    case WM_KEYDOWN:
      if (wparam == VK_RETURN || wparam == VK_SPACE || wparam == VK_ESCAPE) done = true;
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (button_.Contains(Point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)})) {
        pressed_ = true;
        SetCapture(hwnd);
        InvalidateRect(hwnd, &button_, 0);
      }
      return 0;
    case WM_LBUTTONUP:
      if (pressed_) {
        pressed_ = false;
        ReleaseCapture();
        InvalidateRect(hwnd, &button_, 0);
        if (button_.Contains(Point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)})) done = true;
      }
      return 0;
    case WM_CANCELMODE:
      pressed_ = false;
      break;
    case WM_CLOSE:
      done = true;  // the box is destroyed by its loop, not by the default close
      return 0;
    default:
      break;
  }
  return DefWindowProc(hwnd, msg, wparam, lparam);
}

void MessageBoxWindow::Paint(const PaintStruct& ps) {
  const Surface32& s = ps.surface;
  const int ox = -ps.paint_rect.left, oy = -ps.paint_rect.top;
  Fill(s, Rect{0, 0, s.LogicalWidth(), s.LogicalHeight()}, GetSysColor(COLOR_BTNFACE));
  DrawStopSign(s, ox + kMargin * 2, oy + kMargin);
  const Rect clip{0, 0, s.LogicalWidth(), s.LogicalHeight()};
  if (font_) {
    const int lh = font_->Metrics().height;
    const int text_h = static_cast<int>(lines_.size()) * lh;
    int y = kMargin + std::max(0, (kIcon - text_h) / 2);
    for (auto& l : lines_) {
      font_->Draw(s, ox + kMargin * 3 + kIcon, oy + y, l, GetSysColor(COLOR_WINDOWTEXT), clip);
      y += lh;
    }
  }
  // The OK button: face, bevel, a focus border (it is the default and focused button).
  Rect b = button_;
  b.left += ox, b.right += ox, b.top += oy, b.bottom += oy;
  Fill(s, b, 0x000000);
  Rect in{b.left + 1, b.top + 1, b.right - 1, b.bottom - 1};
  Fill(s, in, pressed_ ? GetSysColor(COLOR_BTNSHADOW) : GetSysColor(COLOR_BTNHIGHLIGHT));
  Rect face{in.left + 1, in.top + 1, in.right - 1, in.bottom - 1};
  if (!pressed_) Fill(s, Rect{in.left + 1, in.bottom - 2, in.right, in.bottom}, GetSysColor(COLOR_BTNSHADOW)),
      Fill(s, Rect{in.right - 2, in.top + 1, in.right, in.bottom}, GetSysColor(COLOR_BTNSHADOW)),
      face = Rect{in.left + 1, in.top + 1, in.right - 2, in.bottom - 2};
  Fill(s, face, GetSysColor(COLOR_BTNFACE));
  if (font_) {
    Rect tr = face;
    if (pressed_) tr.left += 1, tr.top += 1;
    DrawTextW(s, *font_, u"OK", tr, DT_CENTER | DT_VCENTER | DT_SINGLELINE, GetSysColor(COLOR_BTNTEXT));
  }
  for (int x = face.left + 2; x < face.right - 2; x += 2) {  // dotted focus rectangle
    FillPixels(s, Rect{x, face.top + 2, x + 1, face.top + 3}, 0xFF000000u);
    FillPixels(s, Rect{x, face.bottom - 3, x + 1, face.bottom - 2}, 0xFF000000u);
  }
}

}  // namespace plat
