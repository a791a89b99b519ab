// Start-up hooks of the test build (Project1_test only): the end-to-end tests reach the show
// state, the theme, a corrupt artwork or form description, the start-up worker, an injected
// failure, a log of button clicks, the WOW64 answers and the hidden buttons' commands through
// environment variables.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Unit1.h"
#include "platform/platform.h"
#include "vcl/Forms.h"
#include "vcl/Prefetch.h"

namespace {

const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

bool EnvIs(const char* name, const char* value) {
  const char* v = Env(name);
  return v && std::strcmp(v, value) == 0;
}

// Flips one byte of the artwork's IHDR checksum inside the form description's hex data.
std::string CorruptArtwork(std::string dfm) {
  const size_t pic = dfm.find("Picture.Data");
  if (pic == std::string::npos) return dfm;
  // "IHDR" in hex is 49484452; its CRC follows the 13 data bytes (26 hex digits).
  std::string hex;
  std::vector<size_t> pos;  // hex digit -> offset in dfm
  const size_t open = dfm.find('{', pic), close = dfm.find('}', open);
  for (size_t i = open + 1; i < close; ++i)
    if (std::isxdigit(static_cast<unsigned char>(dfm[i]))) {
      hex.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(dfm[i]))));
      pos.push_back(i);
    }
  const size_t ihdr = hex.find("49484452");
  if (ihdr == std::string::npos || ihdr % 2) return dfm;
  const size_t crc = ihdr + 8 + 26;
  if (crc + 1 >= pos.size()) return dfm;
  char& c = dfm[pos[crc + 1]];
  c = c == '0' ? '1' : '0';
  return dfm;
}

// Cuts the form description short inside its first child object: the parser reports the end of
// the text where it expects "end".
std::string CorruptForm(std::string dfm) {
  const size_t child = dfm.find("\n  object ");
  return dfm.substr(0, child == std::string::npos ? dfm.size() / 2 : child + 12);
}

void ReplaceForm(std::string (*corrupt)(std::string)) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (vcl::FindResource("TFORM1", &data, &size))
    vcl::ReplaceResource("TFORM1", corrupt(std::string(reinterpret_cast<const char*>(data), size)));
}

// Before the start-up worker reads the resources.
void PrepareResources() {
  if (EnvIs("LAUNCHER_TEST_BAD_ARTWORK", "1")) ReplaceForm(&CorruptArtwork);
  if (EnvIs("LAUNCHER_TEST_BAD_FORM", "1")) ReplaceForm(&CorruptForm);
}

// LAUNCHER_TEST_KERNEL32 replaces the kernel module table with one Windows of the WOW64 query:
// "32bit-old" (no IsWow64Process), "32bit", "x64", "itanium", "arm64", "no-native-info".
void ReplaceKernelTable(const char* which) {
  static plat::ModuleTable table;
  auto wow_true = [](void*, plat::BOOL* w) -> plat::BOOL { *w = 1; return 1; };
  auto wow_false = [](void*, plat::BOOL* w) -> plat::BOOL { *w = 0; return 1; };
  auto intel = [](plat::SYSTEM_INFO* i) { i->wProcessorArchitecture = plat::PROCESSOR_ARCHITECTURE_INTEL; };
  auto amd64 = [](plat::SYSTEM_INFO* i) { i->wProcessorArchitecture = plat::PROCESSOR_ARCHITECTURE_AMD64; };
  auto ia64 = [](plat::SYSTEM_INFO* i) { i->wProcessorArchitecture = plat::PROCESSOR_ARCHITECTURE_IA64; };
  auto arm64 = [](plat::SYSTEM_INFO* i) { i->wProcessorArchitecture = plat::PROCESSOR_ARCHITECTURE_ARM64; };
  const std::string w = which;
  table.is_wow64_process = w == "32bit-old" ? nullptr : w == "32bit" ? +wow_false : +wow_true;
  table.get_native_system_info = w == "no-native-info" ? nullptr
                                 : w == "x64"          ? +amd64
                                 : w == "itanium"      ? +ia64
                                 : w == "arm64"        ? +arm64
                                                       : +intel;
  plat::SetModuleTableForTesting(&table);
}

void InstallHooks(vcl::TApplication* app) {
  if (const char* kernel = Env("LAUNCHER_TEST_KERNEL32")) ReplaceKernelTable(kernel);
  if (const char* show = Env("LAUNCHER_TEST_SHOWSTATE")) plat::SetStartupShowCommandForTesting(std::atoi(show));
  // "1": the themed look whatever the desktop says, "0": the classic one.
  if (const char* theme = Env("LAUNCHER_TEST_THEME")) plat::SetThemeActiveForTesting(std::atoi(theme));
  // "worker": the start-up worker does all its steps before the form is read, so every result
  // the form takes (or every failure it meets) is the worker's.
  if (EnvIs("LAUNCHER_TEST_PREFETCH", "worker")) vcl::prefetch::Join();
  if (Env("LAUNCHER_TEST_HIDDEN_KEYS") && std::strcmp(Env("LAUNCHER_TEST_HIDDEN_KEYS"), "1") == 0) {
    // F1 and F12 raise the OnClick events (bound by the form description) of the two buttons
    // that stay hidden, which no click reaches, so that their commands can be seen.
    app->OnMessage = [](plat::MSG& msg, bool& handled) {
      if (msg.message != plat::WM_KEYDOWN || !Form1) return;
      skin::TSeSkinButton* b = msg.wParam == static_cast<plat::WPARAM>(plat::VK_F1)    ? Form1->SeSkinButton1
                               : msg.wParam == static_cast<plat::WPARAM>(plat::VK_F12) ? Form1->SeSkinButton5
                                                                                       : nullptr;
      if (b && b->OnClick) b->OnClick(b), handled = true;
    };
  }
  if (Env("LAUNCHER_TEST_THROW_KEY") && std::strcmp(Env("LAUNCHER_TEST_THROW_KEY"), "1") == 0) {
    app->OnMessage = [](plat::MSG& msg, bool&) {
      if (msg.message == plat::WM_KEYDOWN && msg.wParam == static_cast<plat::WPARAM>(plat::VK_F9))
        throw vcl::Exception("Injected failure");
    };
  }
  // Every button click appends the button's name to this file, before its handler runs.
  if (const char* log = Env("LAUNCHER_TEST_CLICK_LOG")) {
    auto inner = app->OnMessage;
    app->OnMessage = [inner, path = std::string(log), wrapped = false](plat::MSG& msg, bool& handled) mutable {
      vcl::TCustomForm* form = vcl::Application ? vcl::Application->MainForm : nullptr;
      if (!wrapped && form) {
        wrapped = true;
        for (int i = 0; i < form->ComponentCount(); ++i) {
          auto* c = dynamic_cast<vcl::TControl*>(form->Components(i));
          if (!c || std::strcmp(c->ClassName(), "TSeSkinButton") != 0) continue;
          c->OnClick = [handler = c->OnClick, path, name = c->Name](vcl::TObject* sender) {
            if (FILE* f = std::fopen(path.c_str(), "a")) {
              std::fprintf(f, "%s\n", name.c_str());
              std::fclose(f);
            }
            if (handler) handler(sender);
          };
        }
      }
      if (inner) inner(msg, handled);
    };
  }
}

void RegisterHooks() {
  vcl::TApplication::PreparationHooks().push_back(&PrepareResources);
  vcl::TApplication::StartupHooks().push_back(&InstallHooks);
}
vcl::TRegistrar g_registrar(&RegisterHooks);

}  // namespace
