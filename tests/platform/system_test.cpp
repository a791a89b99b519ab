// System facts that need no display: the module table behind the WOW64 query and the UTF
// conversions used for captions.
#include <gtest/gtest.h>

#include "platform/platform.h"

using namespace plat;

// 64-bit machines without a constant of their own map to UNKNOWN but still count as 64-bit. 32-bit
// or unlisted names, even ARM and MIPS, map to INTEL with a false WOW64 answer.
TEST(ModuleTable, ArchitectureAndWow64FromMachine) {
  struct Case {
    const char* machine;
    uint16_t arch;
    bool is64;  // the WOW64 answer of a 32-bit program on that machine
  };
  const Case cases[] = {
      {"x86_64", PROCESSOR_ARCHITECTURE_AMD64, true},   {"ia64", PROCESSOR_ARCHITECTURE_IA64, true},
      {"aarch64", PROCESSOR_ARCHITECTURE_ARM64, true},  {"riscv64", PROCESSOR_ARCHITECTURE_UNKNOWN, true},
      {"ppc64le", PROCESSOR_ARCHITECTURE_UNKNOWN, true}, {"s390x", PROCESSOR_ARCHITECTURE_UNKNOWN, true},
      {"i686", PROCESSOR_ARCHITECTURE_INTEL, false},    {"i386", PROCESSOR_ARCHITECTURE_INTEL, false},
      {"armv7l", PROCESSOR_ARCHITECTURE_INTEL, false},  {"mips", PROCESSOR_ARCHITECTURE_INTEL, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ArchitectureFromMachine(c.machine), c.arch) << c.machine;
    EXPECT_EQ(MachineIs64Bit(c.machine), c.is64) << c.machine;
  }
}

TEST(ModuleTable, LooksUpKernelFunctionsByNameAndHonoursTheReplacement) {
  // Module names match regardless of case and with or without ".dll", as KERNEL32.DLL,
  // kernel32.dll and kernel32 show; an unknown module gives null, and so does a null module
  // handle.
  HMODULE k = GetModuleHandleA("KERNEL32.DLL");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(GetModuleHandleA("user32.dll"), nullptr);
  EXPECT_NE(GetProcAddress(k, "IsWow64Process"), nullptr);
  EXPECT_NE(GetProcAddress(k, "GetNativeSystemInfo"), nullptr);
  EXPECT_EQ(GetProcAddress(k, "NoSuchFunction"), nullptr);
  EXPECT_EQ(GetProcAddress(nullptr, "IsWow64Process"), nullptr);

  // This table has kernel32 loadable but not yet loaded, so GetModuleHandleA fails until
  // LoadLibraryA is called. t lives on the stack, so the table must be reset to null before the
  // test returns, which brings back the default one.
  ModuleTable t;
  t.kernel32_loaded = false;
  t.kernel32_loadable = true;
  SetModuleTableForTesting(&t);
  EXPECT_EQ(GetModuleHandleA("kernel32.dll"), nullptr);
  HMODULE loaded = LoadLibraryA("kernel32.dll");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(GetProcAddress(loaded, "IsWow64Process"), nullptr);  // not exported in this table
  SetModuleTableForTesting(nullptr);
  EXPECT_NE(GetModuleHandleA("kernel32"), nullptr);
}

TEST(Utf, RoundTripsAndReplacesMalformedInput) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  // The 4-byte UTF-8 sequence becomes two UTF-16 units (a surrogate pair), and both directions
  // must round-trip exactly.
  const Case cases[] = {
      {"Close", u"Close"},
      {"\xE5\x85\xB3\xE9\x97\xAD / Close", u"\u5173\u95ED / Close"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
  }
  // The literal is split so that b is not read as part of the \xFF escape. Each bad byte becomes
  // U+FFFD, a cut-off three-byte sequence one U+FFFD, and each byte of an overlong form its own.
  EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(Utf8ToUtf16("\xE5\x85"), u"\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong forms are refused
}
