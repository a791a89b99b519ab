// The kernel module functions answered from a table: what GetModuleHandleA, LoadLibraryA and
// GetProcAddress say about kernel32 when a test has put a table of its own in place, and on a
// system that has no kernel32 at all. One handle stands for kernel32; no other module exists.
#pragma once

#include "platform/platform.h"

namespace plat::modules {

// The table a test put in place with SetModuleTableForTesting, or null.
const ModuleTable* Override();

HMODULE GetModuleHandle(const ModuleTable& table, const char* name);
HMODULE LoadLibrary(const ModuleTable& table, const char* name);
// IsWow64Process and GetNativeSystemInfo, as the table has them; null for anything else.
void* GetProcAddress(const ModuleTable& table, HMODULE module, const char* name);

}  // namespace plat::modules
