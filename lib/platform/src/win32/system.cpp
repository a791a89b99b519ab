// System facts on Win32: the clock, the program file, the kernel module functions on the real
// kernel32 (IsWow64Process and GetNativeSystemInfo are looked up by name, never imported),
// system colours and metrics.
#include "modules.h"
#include "win32_backend.h"

#include <cstddef>
#include <string>

namespace plat {

static_assert(sizeof(SYSTEM_INFO) == sizeof(::SYSTEM_INFO), "SYSTEM_INFO keeps Windows' layout");
static_assert(offsetof(SYSTEM_INFO, wProcessorArchitecture) ==
              offsetof(::SYSTEM_INFO, wProcessorArchitecture));

uint32_t GetTickCount() { return ::GetTickCount(); }

std::string GetModuleFileName() {
  wchar_t buf[32768];
  const DWORD n = ::GetModuleFileNameW(nullptr, buf, sizeof buf / sizeof buf[0]);
  if (n == 0 || n >= sizeof buf / sizeof buf[0]) return {};
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf), n));
}

uintptr_t GetModuleBase() { return reinterpret_cast<uintptr_t>(::GetModuleHandleW(nullptr)); }

// ---- the kernel module functions ----
// The real kernel32 answers, unless a test has put a table of its own in place; then the
// table answers exactly as on the other platforms, with a handle that stands for kernel32.

ModuleTable DefaultModuleTable() {
  ModuleTable t;
  const ::HMODULE k = ::GetModuleHandleA("kernel32.dll");
  t.kernel32_loaded = k != nullptr;
  t.kernel32_loadable = true;
  if (k) {
    t.is_wow64_process = reinterpret_cast<WowFn>(reinterpret_cast<void*>(::GetProcAddress(k, "IsWow64Process")));
    t.get_native_system_info =
        reinterpret_cast<NativeInfoFn>(reinterpret_cast<void*>(::GetProcAddress(k, "GetNativeSystemInfo")));
  }
  return t;
}

HMODULE GetModuleHandleA(const char* name) {
  if (const ModuleTable* t = modules::Override()) return modules::GetModuleHandle(*t, name);
  return reinterpret_cast<HMODULE>(::GetModuleHandleA(name));
}

HMODULE LoadLibraryA(const char* name) {
  if (const ModuleTable* t = modules::Override()) return modules::LoadLibrary(*t, name);
  return reinterpret_cast<HMODULE>(::LoadLibraryA(name));
}

void* GetProcAddress(HMODULE module, const char* name) {
  if (const ModuleTable* t = modules::Override()) return modules::GetProcAddress(*t, module, name);
  return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<::HMODULE>(module), name));
}

void* GetCurrentProcess() { return ::GetCurrentProcess(); }

// ---- system metrics and colours, the start-up show state ----

int GetSystemMetrics(int index) { return ::GetSystemMetrics(index); }

// The primary monitor of Windows always has its top left at the origin.
Rect GetPrimaryMonitorRect() { return Rect{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)}; }

uint32_t GetSysColor(int index) { return win32::FromColorRef(::GetSysColor(index)); }

namespace {
int g_show_override = -1;
}  // namespace

void SetStartupShowCommandForTesting(int cmd) { g_show_override = cmd; }

int GetStartupShowCommand() {
  if (g_show_override >= 0) return g_show_override;
  ::STARTUPINFOW si{};
  si.cb = sizeof si;
  ::GetStartupInfoW(&si);
  return (si.dwFlags & STARTF_USESHOWWINDOW) ? int{si.wShowWindow} : int{SW_SHOWDEFAULT};
}

}  // namespace plat
