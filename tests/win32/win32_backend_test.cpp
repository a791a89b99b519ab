// The Win32 backend on the real API: the program file's resources as the class library reads
// them, the kernel module functions, GDI text into our surfaces, and painting with read-back.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "win32_backend.h"

namespace plat {
namespace {

// The stream is opened at its end, so tellg gives the file's size. A file that cannot be opened
// yields an empty string, which the caller treats as a failure.
std::string ReadFile(const std::string& relative) {
  std::ifstream in(std::string(LAUNCHER_SOURCE_DIR) + "/" + relative, std::ios::binary | std::ios::ate);
  std::string bytes(in ? static_cast<size_t>(in.tellg()) : 0u, '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// The test program's own resources must come back byte for byte equal to the source files they
// were built from.
TEST(Win32Resources, TheFormDescriptionAndTheIconComeBackAsTheirFiles) {
  struct Case {
    const char* name;
    const char* file;
  };
  for (const Case& c : {Case{"TFORM1", "Unit1.dfm"}, Case{"MAINICON", "resources/MAINICON.ico"}}) {
    SCOPED_TRACE(c.name);
    const std::string want = ReadFile(c.file);
    ASSERT_FALSE(want.empty()) << "cannot read " << c.file;
    const uint8_t* data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(FindModuleResource(c.name, &data, &size));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), want);
  }
  const uint8_t* data = nullptr;
  size_t size = 0;
  // A name with no resource and the empty name both report not found.
  EXPECT_FALSE(FindModuleResource("TFORM2", &data, &size));
  EXPECT_FALSE(FindModuleResource("", &data, &size));
}

TEST(Win32Kernel, ModuleFunctionsAreKernel32sOwnUntilATestTableIsSet) {
  HMODULE k = GetModuleHandleA("KERNEL32.DLL");
  ASSERT_NE(k, nullptr);
  // Loading the module by a name in another letter case returns the handle already found.
  EXPECT_EQ(LoadLibraryA("kernel32.dll"), k);
  auto wow = reinterpret_cast<WowFn>(GetProcAddress(k, "IsWow64Process"));
  auto native = reinterpret_cast<NativeInfoFn>(GetProcAddress(k, "GetNativeSystemInfo"));
  ASSERT_NE(wow, nullptr);
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(GetProcAddress(k, "NoSuchFunction"), nullptr);
  // The flag starts at 2, which is neither TRUE nor FALSE, so a call that leaves it unwritten
  // would show. On a 32-bit build its value is only compared with itself.
  BOOL flag = 2;
  EXPECT_TRUE(wow(GetCurrentProcess(), &flag));
  EXPECT_EQ(flag, sizeof(void*) == 8 ? 0 : flag);  // a 64-bit process never runs under WOW64
  SYSTEM_INFO info;
  // The page size is zeroed so that a nonzero value proves the call wrote the record.
  info.dwPageSize = 0;
  native(&info);  // the whole record is written: its layout is Windows' own
  EXPECT_GT(info.dwPageSize, 0u);
  if (sizeof(void*) == 8) {
    EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
  }

  // An empty table still gives kernel32 a handle but resolves none of its functions, and it knows
  // no other module.
  ModuleTable table;  // a Windows whose kernel32 lacks both functions
  SetModuleTableForTesting(&table);
  HMODULE fake = GetModuleHandleA("kernel32");
  EXPECT_NE(fake, nullptr);
  EXPECT_EQ(GetProcAddress(fake, "IsWow64Process"), nullptr);
  EXPECT_EQ(GetModuleHandleA("user32.dll"), nullptr);
  // Resetting to null gives later code the real kernel32 again.
  SetModuleTableForTesting(nullptr);
  EXPECT_EQ(GetModuleHandleA("KERNEL32.DLL"), k);
}

TEST(Win32Text, TheFormsFontMeasuresTheLayoutsTextHeight) {
  const auto font = Font::Create(FontRequest{});
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->Metrics().height, 13);  // "MS Sans Serif", -11: what the form was laid out for
  EXPECT_EQ(font->Metrics().ascent + font->Metrics().descent, 13);
  // An equal request returns the same font object.
  EXPECT_EQ(Font::Create(FontRequest{}), font);
  EXPECT_GT(font->TextWidth(u"Close"), font->TextWidth(u"Clos"));
  // With its second argument true, the tab measures wider than without it.
  EXPECT_GT(font->TextWidth(u"a\tb", true), font->TextWidth(u"a\tb", false));
}

TEST(Win32Text, DrawTextPutsTheColourInsideItsRectangleAndKeepsEveryAlpha) {
  const auto font = Font::Create(FontRequest{});
  ASSERT_NE(font, nullptr);
  constexpr int w = 80, h = 24;
  // The ground colour's alpha byte is 0x7F, neither opaque nor clear, so any write to the alpha
  // byte shows.
  constexpr uint32_t ground = 0x7F123456u;
  std::vector<uint32_t> px(w * h, ground);
  const Surface32 s{px.data(), w, h, w};
  Rect calc{0, 0, 0, 0};
  // DT_CALCRECT only measures. It returns the height 13 and sets the rectangle's width, and the
  // loop below checks that no pixel changed.
  EXPECT_EQ(DrawTextW(s, *font, u"Close", calc, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX, 0), 13);
  EXPECT_EQ(calc.Width(), font->TextWidth(u"Close"));
  for (uint32_t p : px) ASSERT_EQ(p, ground) << "measuring drew";

  // The rectangle is exactly as large as the measured text.
  Rect r{10, 4, 10 + calc.Width(), 4 + 13};
  DrawTextW(s, *font, u"Close", r, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX, 0xFF0000);
  int red = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t p = px[y * w + x];
      ASSERT_EQ(p >> 24, ground >> 24) << x << "," << y;
      if (p == ground) continue;
      EXPECT_TRUE(r.Contains(Point{x, y})) << "ink outside the rectangle at " << x << "," << y;
      // Only pixels of exactly the requested colour are counted. Edge pixels mixed with the ground
      // are not, so a low bound of 10 is enough.
      red += (p & 0xFFFFFF) == 0xFF0000;
    }
  EXPECT_GT(red, 10);
}

// A window whose paint reads what it shows, remembers the middle pixel and paints it blue.
class ReadBackProbe : public WindowProc {
 public:
  // The low 24 bits of the middle pixel as it was when the last paint began.
  uint32_t seen = 0;
  int paints = 0;
  LRESULT OnWindowMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) override {
    if (msg == WM_PAINT) {
      PaintStruct ps;
      // When BeginPaint fails there is nothing to paint, and the count stays unchanged.
      if (!BeginPaint(hwnd, &ps)) return 0;
      const Surface32& s = ps.surface;
      if (s.bits && s.width > 0) {
        // The pixel is read before anything is written, so it shows what the window held before
        // this paint.
        seen = s.Row(s.height / 2)[s.width / 2] & 0xFFFFFF;
        for (int y = 0; y < s.height; ++y)
          for (int x = 0; x < s.width; ++x) s.Row(y)[x] = 0xFF0000FFu;
      }
      EndPaint(hwnd, &ps);
      ++paints;
      return 0;
    }
    // The erase is reported as handled, so no background fill replaces the window's content before
    // the paint reads it.
    if (msg == WM_ERASEBKGND) return 1;
    return DefWindowProc(hwnd, msg, wparam, lparam);
  }
};

TEST(Win32Paint, BeginPaintReadsTheWindowBackAndEndPaintPutsTheSurfaceOnIt) {
  std::string error;
  ASSERT_TRUE(Initialize(&error)) << error;
  ReadBackProbe probe;
  CreateParams cp;
  cp.class_name = "Win32ReadBackProbe";
  cp.text = "probe";
  cp.style = WS_POPUP;
  cp.rect = Rect{40, 40, 140, 100};
  cp.proc = &probe;
  HWND hwnd = CreateWindowEx(cp);
  ASSERT_NE(hwnd, nullptr);
  // UpdateWindow paints at once, so the paint count is already at least 1 on the next line.
  ShowWindow(hwnd, SW_SHOWNOACTIVATE);
  UpdateWindow(hwnd);
  ASSERT_GE(probe.paints, 1);

  // Green drawn straight onto the window; the next paint must find it there.
  HDC dc = ::GetDC(win32::Native(hwnd));
  ASSERT_NE(dc, nullptr);
  // The 100x60 rectangle is the whole popup: cp.rect spans 40..140 by 40..100.
  const ::RECT all{0, 0, 100, 60};
  HBRUSH green = ::CreateSolidBrush(RGB(0, 255, 0));
  ::FillRect(dc, &all, green);
  ::DeleteObject(green);
  ::GdiFlush();
  // The last argument is 0, so no erase is requested and the green stays for BeginPaint to read.
  InvalidateRect(hwnd, nullptr, 0);
  UpdateWindow(hwnd);
  EXPECT_EQ(probe.seen, 0x00FF00u);
  // Point 50,30 is the window's middle, now holding the blue the paint wrote.
  EXPECT_EQ(::GetPixel(dc, 50, 30), RGB(0, 0, 255));  // what the paint wrote
  ::ReleaseDC(win32::Native(hwnd), dc);

  // The next paint finds what the last one wrote.
  InvalidateRect(hwnd, nullptr, 0);
  UpdateWindow(hwnd);
  // The paint read back the blue it wrote last time, so the surface carries what the window shows
  // from one paint to the next.
  EXPECT_EQ(probe.seen, 0x0000FFu);
  DestroyWindow(hwnd);
  EXPECT_FALSE(IsWindow(hwnd));
  // Shutdown pairs with the Initialize above and comes after the window is destroyed.
  Shutdown();
}

}  // namespace
}  // namespace plat
