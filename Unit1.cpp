// Unit1: the launcher's form, its handlers, its hit test and the WOW64 query.
#include "Unit1.h"

using namespace plat;
using namespace vcl;

TForm1* Form1 = nullptr;

// The form description, found by the form's class name: on Windows the program file's RCDATA
// "TFORM1"; elsewhere embedded by the build and registered here.
#if !defined(_WIN32)
extern "C" const unsigned char Unit1_dfm[];
extern "C" const unsigned char Unit1_dfm_end[];
#endif

namespace {
void RegisterUnit1() {
  RegisterClass("TForm1", "TForm", nullptr);
#if !defined(_WIN32)
  RegisterResource("TFORM1", Unit1_dfm, Unit1_dfm_end);
#endif
}
TRegistrar g_unit1(&RegisterUnit1);
}  // namespace

TForm1::TForm1(TComponent* Owner) : TForm(Owner) {
  PublishField("Image1", &Image1);
  PublishField("SeSkinButton1", &SeSkinButton1);
  PublishField("SeSkinButton4", &SeSkinButton4);
  PublishField("SeSkinButton5", &SeSkinButton5);
  PublishField("Label1", &Label1);
  PublishField("SeSkinButton3", &SeSkinButton3);
  PublishMethod("SeSkinButton4Click", [this](TObject* s) { SeSkinButton4Click(s); });
  PublishMethod("SeSkinButton1Click", [this](TObject* s) { SeSkinButton1Click(s); });
  PublishMethod("SeSkinButton5Click", [this](TObject* s) { SeSkinButton5Click(s); });
  PublishMethod("FormCreate", [this](TObject* s) { FormCreate(s); });
  PublishMethod("SeSkinButton3Click", [this](TObject* s) { SeSkinButton3Click(s); });
}

// The launch commands hand fixed paths, relative to the current directory, to the shell. What
// ShellExecuteA answers is not looked at: the launcher reports no failure of its own.
void TForm1::SeSkinButton4Click(TObject*) { Close(); }

void TForm1::SeSkinButton1Click(TObject*) {
  ShellExecuteA(Handle(), nullptr, "Applications\\KVT3086 Power Analyzer.msi", nullptr, nullptr,
                SW_SHOWNORMAL);
}

void TForm1::SeSkinButton5Click(TObject*) {
  ShellExecuteA(Handle(), nullptr, "KVT3086_Manual.pdf", nullptr, nullptr, SW_SHOWNORMAL);
}

void TForm1::FormCreate(TObject*) { Brush.Style = bsClear; }

void TForm1::SeSkinButton3Click(TObject*) {
  if (IsWin64())
    ShellExecuteA(Handle(), nullptr, "Drivers\\Velor_amd64.exe", nullptr, nullptr, SW_SHOWNORMAL);
  else
    ShellExecuteA(Handle(), nullptr, "Drivers\\Velor_x86.exe", nullptr, nullptr, SW_SHOWNORMAL);
}

void TForm1::WMNCHitTest(TWMNCHitTest& Message) {
  TForm::Dispatch(Message);  // inherited
  if (Message.Result == HTCLIENT) Message.Result = HTCAPTION;
}

bool TForm1::IsWin64() {
#if defined(_WIN64)
  // The 64-bit build is a test vehicle, never shipped: a 64-bit process runs only on a 64-bit
  // Windows, where WOW64 does not apply to it, so the native architecture alone decides.
  SYSTEM_INFO native;
  HMODULE kernel64 = GetModuleHandleA("KERNEL32.DLL");
  auto native_info64 =
      kernel64 ? reinterpret_cast<NativeInfoFn>(GetProcAddress(kernel64, "GetNativeSystemInfo")) : nullptr;
  if (!native_info64) return false;
  native_info64(&native);
  return native.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
         native.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64;
#else
  HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
  if (!kernel) kernel = LoadLibraryA("KERNEL32.DLL");  // never released
  if (!kernel) return false;
  auto is_wow64 = reinterpret_cast<WowFn>(GetProcAddress(kernel, "IsWow64Process"));
  auto native_info = reinterpret_cast<NativeInfoFn>(GetProcAddress(kernel, "GetNativeSystemInfo"));
  if (!is_wow64) return false;
  BOOL wow64 = 0;
  if (!is_wow64(GetCurrentProcess(), &wow64)) return false;
  if (!wow64 || !native_info) return false;
  SYSTEM_INFO info;
  native_info(&info);
  return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
         info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64;
#endif
}
