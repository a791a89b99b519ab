// System facts that need no display: clocks, the program file, the kernel module table.
#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "modules.h"
#include "platform/platform.h"

namespace plat {

uint32_t GetTickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

std::string GetModuleFileName() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

uintptr_t GetModuleBase() {
  // The main program is the first object the dynamic linker lists; its load address is the
  // base that code addresses are reported against.
  uintptr_t base = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        *static_cast<uintptr_t*>(data) = info->dlpi_addr;
        return 1;
      },
      &base);
  return base;
}

// The program file carries no resources of its own here: the build embeds them.
bool FindModuleResource(std::string_view, const uint8_t**, size_t*) { return false; }

void DiscardProgramData(const void* data, size_t size) {
  // Only bytes inside a read-only segment of the program file: a private mapping of the file that
  // is never written, whose dropped pages read back the same bytes. Anything else (memory of the
  // heap would read back as zeros) is left alone.
  struct Range {
    uintptr_t begin, end;
    bool read_only_segment = false;
  } range{reinterpret_cast<uintptr_t>(data), reinterpret_cast<uintptr_t>(data) + size};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* arg) {
        auto* r = static_cast<Range*>(arg);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          const uintptr_t seg = info->dlpi_addr + ph.p_vaddr;
          if (ph.p_type == PT_LOAD && !(ph.p_flags & PF_W) && r->begin >= seg && r->end <= seg + ph.p_filesz)
            r->read_only_segment = true;
        }
        return 1;  // the program is the first object listed
      },
      &range);
  if (!range.read_only_segment) return;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (range.begin + page - 1) & ~(page - 1);
  const uintptr_t end = range.end & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

// ---- the kernel module table ----

bool MachineIs64Bit(std::string_view m) {
  return m == "x86_64" || m == "amd64" || m == "ia64" || m == "aarch64" || m == "arm64" ||
         m == "s390x" || m == "alpha" || m.find("64") != std::string_view::npos;
}

uint16_t ArchitectureFromMachine(std::string_view m) {
  if (m == "x86_64" || m == "amd64") return PROCESSOR_ARCHITECTURE_AMD64;
  if (m == "ia64") return PROCESSOR_ARCHITECTURE_IA64;
  if (m == "aarch64" || m == "arm64") return PROCESSOR_ARCHITECTURE_ARM64;
  // Another 64-bit machine has no Windows number; a 32-bit one counts as the 32-bit PC.
  return MachineIs64Bit(m) ? PROCESSOR_ARCHITECTURE_UNKNOWN : PROCESSOR_ARCHITECTURE_INTEL;
}

namespace {

std::string Machine() {
  utsname u{};
  return uname(&u) == 0 ? std::string(u.machine) : std::string();
}

uint16_t MachineArchitecture() {
  const std::string m = Machine();
  return m.empty() ? uint16_t{PROCESSOR_ARCHITECTURE_UNKNOWN} : ArchitectureFromMachine(m);
}

// The launcher stands for a 32-bit program: it runs under WOW64 whenever the machine is 64-bit.
// Asked afresh on every call: `setarch i686` (a 32-bit personality) shows a 32-bit machine.
BOOL UnameIsWow64Process(void*, BOOL* wow64) {
  const std::string m = Machine();
  if (m.empty()) return 0;
  *wow64 = MachineIs64Bit(m) ? 1 : 0;
  return 1;
}

void UnameGetNativeSystemInfo(SYSTEM_INFO* info) { info->wProcessorArchitecture = MachineArchitecture(); }

// The table in force: a test's, or what this system says.
ModuleTable CurrentTable() {
  const ModuleTable* t = modules::Override();
  return t ? *t : DefaultModuleTable();
}

}  // namespace

ModuleTable DefaultModuleTable() {
  ModuleTable t;
  t.is_wow64_process = &UnameIsWow64Process;
  t.get_native_system_info = &UnameGetNativeSystemInfo;
  return t;
}

// There is no kernel32 here: the table answers for it.
HMODULE GetModuleHandleA(const char* name) { return modules::GetModuleHandle(CurrentTable(), name); }

HMODULE LoadLibraryA(const char* name) { return modules::LoadLibrary(CurrentTable(), name); }

void* GetProcAddress(HMODULE module, const char* name) {
  return modules::GetProcAddress(CurrentTable(), module, name);
}

void* GetCurrentProcess() { return reinterpret_cast<void*>(intptr_t{-1}); }

}  // namespace plat
