// Stand-in for a driver installer on the medium (Drivers\Velor_amd64.exe, Drivers\Velor_x86.exe).
// It leaves a marker beside itself, "<its own file name>.ran", holding its pointer width, and ends.
// The test driver waits for that marker to learn which installer the launcher started.
#include <windows.h>

#include <cstdio>
#include <cstring>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char path[MAX_PATH + 8];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 2;
  std::strcat(path, ".ran");
  // Write under a temporary name, then rename, so that a reader never sees a half-written marker.
  char temp[MAX_PATH + 16];
  std::snprintf(temp, sizeof temp, "%s.tmp", path);
  FILE* f = std::fopen(temp, "wb");
  if (!f) return 3;
  std::fprintf(f, "%u-bit\n", static_cast<unsigned>(sizeof(void*) * 8));
  std::fclose(f);
  return MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
