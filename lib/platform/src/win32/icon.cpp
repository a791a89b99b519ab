// Icons and the module's resources on Win32. A window's big icon is made from the bytes of an
// .ico file (the image nearest the system's icon size). The program file carries its resources:
// an RCDATA by name is handed out as it is, and an icon group (MAINICON) is put back together as
// the bytes of an .ico file, so that the class library reads the same bytes on every platform.
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "win32_backend.h"

namespace plat {

using namespace win32;

namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
void Put16(std::string& s, uint16_t v) { s.push_back(static_cast<char>(v & 0xFF)); s.push_back(static_cast<char>(v >> 8)); }
void Put32(std::string& s, uint32_t v) { for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF)); }

std::vector<HICON>& Icons() {
  static std::vector<HICON> icons;  // destroyed at Shutdown
  return icons;
}

bool LoadRaw(const wchar_t* name, const wchar_t* type, const uint8_t** data, size_t* size) {
  const ::HMODULE module = ::GetModuleHandleW(nullptr);
  HRSRC res = ::FindResourceW(module, name, type);
  if (!res) return false;
  HGLOBAL mem = ::LoadResource(module, res);
  const void* p = mem ? ::LockResource(mem) : nullptr;
  if (!p) return false;
  *data = static_cast<const uint8_t*>(p);
  *size = ::SizeofResource(module, res);
  return true;
}

// An icon group (GRPICONDIR with 14-byte entries naming RT_ICON resources) as an .ico file.
std::string IcoFromGroup(const uint8_t* grp, size_t size) {
  if (size < 6) return {};
  const size_t count = U16(grp + 4);
  if (size < 6 + 14 * count) return {};
  std::string ico;
  Put16(ico, 0);
  Put16(ico, 1);
  Put16(ico, static_cast<uint16_t>(count));
  std::string images;
  uint32_t offset = static_cast<uint32_t>(6 + 16 * count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = grp + 6 + 14 * i;
    const uint8_t* img = nullptr;
    size_t n = 0;
    if (!LoadRaw(MAKEINTRESOURCEW(U16(e + 12)), MAKEINTRESOURCEW(3) /* RT_ICON */, &img, &n)) return {};
    ico.append(reinterpret_cast<const char*>(e), 8);  // width, height, colours, reserved, planes, bits
    Put32(ico, static_cast<uint32_t>(n));
    Put32(ico, offset);
    images.append(reinterpret_cast<const char*>(img), n);
    offset += static_cast<uint32_t>(n);
  }
  return ico + images;
}

}  // namespace

// The image's pages are Windows' to manage.
void DiscardProgramData(const void*, size_t) {}

bool FindModuleResource(std::string_view name, const uint8_t** data, size_t* size) {
  const std::u16string wname = Utf8ToUtf16(name);
  const auto* w = reinterpret_cast<const wchar_t*>(wname.c_str());
  if (LoadRaw(w, MAKEINTRESOURCEW(10) /* RT_RCDATA */, data, size)) return true;
  static CriticalSection mutex;
  static std::map<std::u16string, std::string> icons;
  const std::lock_guard<CriticalSection> lock(mutex);
  auto it = icons.find(wname);
  if (it == icons.end()) {
    const uint8_t* grp = nullptr;
    size_t n = 0;
    if (!LoadRaw(w, MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */, &grp, &n)) return false;
    std::string ico = IcoFromGroup(grp, n);
    if (ico.empty()) return false;
    it = icons.emplace(wname, std::move(ico)).first;
  }
  *data = reinterpret_cast<const uint8_t*>(it->second.data());
  *size = it->second.size();
  return true;
}

BOOL SetWindowIconFromIco(HWND hwnd, const uint8_t* ico, size_t size) {
  if (!ico || size < 6 || U16(ico) != 0 || U16(ico + 2) != 1) return 0;
  const size_t count = U16(ico + 4);
  if (size < 6 + 16 * count) return 0;
  const int want = ::GetSystemMetrics(SM_CXICON);
  // The image nearest the system's icon size, the larger one on a tie.
  const uint8_t* best = nullptr;
  int best_w = 0;
  size_t best_n = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = ico + 6 + 16 * i;
    const int w = e[0] ? e[0] : 256;
    const uint32_t n = U32(e + 8), off = U32(e + 12);
    if (off > size || n > size - off || n == 0) continue;
    const int d = w > want ? w - want : want - w, bd = best_w > want ? best_w - want : want - best_w;
    if (!best || d < bd || (d == bd && w > best_w)) {
      best = ico + off;
      best_w = w;
      best_n = n;
    }
  }
  if (!best) return 0;
  HICON icon = ::CreateIconFromResourceEx(const_cast<PBYTE>(best), static_cast<DWORD>(best_n), TRUE, 0x00030000,
                                          best_w, best_w, LR_DEFAULTCOLOR);
  if (!icon) return 0;
  Icons().push_back(icon);
  ::SendMessageW(Native(hwnd), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  return 1;
}

namespace win32 {
void DestroyIcons() {
  for (HICON i : Icons()) ::DestroyIcon(i);
  Icons().clear();
}
}  // namespace win32

}  // namespace plat
