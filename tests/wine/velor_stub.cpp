// Stand-in for a driver installer on the medium (Drivers\Velor_amd64.exe, Drivers\Velor_x86.exe).
// Each start leaves one marker beside it, "<its own file name>.<process id>.ran", holding its
// pointer width, and ends. The test driver counts the markers to learn which installer the
// launcher started, and how often.
#include <windows.h>

#include <cstdio>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char exe[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 2;
  char path[MAX_PATH + 32], temp[MAX_PATH + 32];
  std::snprintf(path, sizeof path, "%s.%lu.ran", exe, GetCurrentProcessId());
  std::snprintf(temp, sizeof temp, "%s.%lu.tmp", exe, GetCurrentProcessId());
  // Written under another name, then renamed, so that a reader never sees half a marker.
  FILE* f = std::fopen(temp, "wb");
  if (!f) return 3;
  std::fprintf(f, "%u-bit\n", static_cast<unsigned>(sizeof(void*) * 8));
  std::fclose(f);
  return MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
