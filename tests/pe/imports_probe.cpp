// A Windows program that is never run: scripts/check-pe.sh is pointed at it by
// tests/pe/check_pe_test.sh. Taking a function's address imports it. Built with NEWER, it also
// imports a sample of the functions that Windows XP SP2 lacks, one or more of each family.
#include <windows.h>
#include <psapi.h>
#include <shlobj.h>
#include <shellapi.h>

volatile const void* volatile sink;

#define USE(f) sink = reinterpret_cast<const void*>(&f)

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Windows XP (SP2) has these: never refused.
  USE(AddVectoredExceptionHandler);
  USE(EncodePointer);
  USE(GetTickCount);
  USE(InitializeCriticalSection);
  USE(SetDllDirectoryW);
  USE(GetLayeredWindowAttributes);
  USE(ShellExecuteA);
  USE(BitBlt);
#ifdef NEWER
  USE(GetTickCount64);
  USE(AcquireSRWLockExclusive);
  USE(TryAcquireSRWLockShared);
  USE(SleepConditionVariableCS);
  USE(WakeAllConditionVariable);
  USE(InitOnceExecuteOnce);
  USE(CreateSymbolicLinkW);
  USE(GetFinalPathNameByHandleW);
  USE(GetLocaleInfoEx);
  USE(CompareStringEx);
  USE(FlsAlloc);
  USE(K32GetModuleFileNameExW);
  USE(SetProcessDPIAware);
  USE(SHGetKnownFolderPath);
#endif
  return 0;
}
