// The theme drawer on Win32: uxtheme, loaded at run time where Windows has it. Buttons are
// themed only while visual styles are on for the desktop and for this program
// (IsThemeActive() && IsAppThemed()); otherwise they draw the classic face themselves.
#include "win32_backend.h"

namespace plat {

using namespace win32;

namespace {

// Entry points into uxtheme.dll, all null until Ux() fills them; Present() gates every themed
// call, so one missing export disables theming as a whole.
struct UxTheme {
  using OpenFn = ::HTHEME(WINAPI*)(::HWND, LPCWSTR);
  using CloseFn = ::HRESULT(WINAPI*)(::HTHEME);
  using DrawFn = ::HRESULT(WINAPI*)(::HTHEME, HDC, int, int, const ::RECT*, const ::RECT*);
  using BoolFn = BOOL(WINAPI*)();
  OpenFn open = nullptr;
  CloseFn close = nullptr;
  DrawFn draw = nullptr;
  BoolFn is_theme_active = nullptr;
  BoolFn is_app_themed = nullptr;
  bool Present() const { return open && close && draw && is_theme_active && is_app_themed; }
};

template <typename F>
F Lookup(::HMODULE m, const char* name) {
  // Casting through void* turns the FARPROC into the wanted function-pointer type; a missing
  // export yields null.
  return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(m, name)));
}

// Loaded once and kept for the life of the process.
const UxTheme& Ux() {
  // A function-local static, built on first use only once even with several threads; the library
  // handle is never freed, so the pointers stay valid.
  static const UxTheme ux = [] {
    UxTheme u;
    if (::HMODULE m = ::LoadLibraryW(L"uxtheme.dll")) {
      u.open = Lookup<UxTheme::OpenFn>(m, "OpenThemeData");
      u.close = Lookup<UxTheme::CloseFn>(m, "CloseThemeData");
      u.draw = Lookup<UxTheme::DrawFn>(m, "DrawThemeBackground");
      u.is_theme_active = Lookup<UxTheme::BoolFn>(m, "IsThemeActive");
      u.is_app_themed = Lookup<UxTheme::BoolFn>(m, "IsAppThemed");
    }
    return u;
  }();
  return ux;
}

// -1 means no override; 0 forces themes off and any positive value forces them on.
int g_theme_override = -1;

}  // namespace

void SetThemeActiveForTesting(int active) { g_theme_override = active; }

bool IsThemeActive() {
  // The override skips uxtheme entirely, so a test gets the same answer on a system without it.
  if (g_theme_override >= 0) return g_theme_override != 0;
  const UxTheme& ux = Ux();
  return ux.Present() && ux.is_theme_active() && ux.is_app_themed();
}

HTHEME OpenThemeData(HWND hwnd, std::u16string_view class_list) {
  const UxTheme& ux = Ux();
  if (!ux.Present()) return nullptr;
  // Copied so the name is null-terminated, which a string_view need not be.
  const std::u16string name(class_list);
  return reinterpret_cast<HTHEME>(ux.open(Native(hwnd), reinterpret_cast<const wchar_t*>(name.c_str())));
}

HRESULT CloseThemeData(HTHEME theme) {
  const UxTheme& ux = Ux();
  if (!theme || !ux.Present()) return E_INVALIDARG;
  return ux.close(reinterpret_cast<::HTHEME>(theme));
}

HRESULT DrawThemeBackground(HTHEME theme, const Surface32& dst, int part, int state, const Rect& rect,
                            const Rect* clip) {
  const UxTheme& ux = Ux();
  if (!theme || !ux.Present()) return E_INVALIDARG;
  // The draw area is rect cut down to clip, e.g. rect {0,0,100,30} and clip {10,5,50,40} give
  // {10,5,50,30}.
  Rect area = rect;
  if (clip) {
    area.left = area.left > clip->left ? area.left : clip->left;
    area.top = area.top > clip->top ? area.top : clip->top;
    area.right = area.right < clip->right ? area.right : clip->right;
    area.bottom = area.bottom < clip->bottom ? area.bottom : clip->bottom;
  }
  ::HRESULT hr = S_OK;
  const bool ok = DrawWithGdi(dst, area, [&](HDC dc) {
    // The full rect goes to uxtheme and area serves as its clip, so only the visible part is
    // painted.
    const ::RECT r = Native(rect);
    const ::RECT c = Native(area);
    hr = ux.draw(reinterpret_cast<::HTHEME>(theme), dc, part, state, &r, &c);
  });
  // If the clipped area is empty, nothing is drawn and S_OK comes back.
  return ok ? hr : E_INVALIDARG;
}

}  // namespace plat
