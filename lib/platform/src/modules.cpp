/*
 * Answers the kernel module calls from a ModuleTable. kernel32, named in any ASCII case with or
 * without ".dll", is the only module, and one fixed non-null handle stands for it. GetModuleHandle
 * and LoadLibrary differ only in which table flag they check. GetProcAddress needs that handle and
 * returns one of the table's two function pointers.
 */
#include "modules.h"

#include <string_view>

#include "platform/names.h"

namespace plat {

namespace {

const ModuleTable* g_table_override = nullptr;

// The handle that stands for kernel32: any non-null value would do.
HMODULE Kernel32Handle() { return reinterpret_cast<HMODULE>(uintptr_t{0x7C800000}); }

bool IsKernel32(const char* name) {
  if (!name) return false;
  const std::string_view n(name);
  return EqualsIgnoringAsciiCase(n, "kernel32") || EqualsIgnoringAsciiCase(n, "kernel32.dll");
}

}  // namespace

void SetModuleTableForTesting(const ModuleTable* table) { g_table_override = table; }

namespace modules {

const ModuleTable* Override() { return g_table_override; }

HMODULE GetModuleHandle(const ModuleTable& table, const char* name) {
  return IsKernel32(name) && table.kernel32_loaded ? Kernel32Handle() : nullptr;
}

HMODULE LoadLibrary(const ModuleTable& table, const char* name) {
  return IsKernel32(name) && table.kernel32_loadable ? Kernel32Handle() : nullptr;
}

void* GetProcAddress(const ModuleTable& table, HMODULE module, const char* name) {
  // Any other handle, null included, finds nothing.
  if (module != Kernel32Handle() || !name) return nullptr;
  const std::string_view n(name);
  if (n == "IsWow64Process") return reinterpret_cast<void*>(table.is_wow64_process);
  if (n == "GetNativeSystemInfo") return reinterpret_cast<void*>(table.get_native_system_info);
  return nullptr;
}

}  // namespace modules

}  // namespace plat
