/* A driver installer for a test medium under Wine (built as Drivers\Velor_amd64.exe and
 * Drivers\Velor_x86.exe). The medium is read-only, so it leaves its marker in the folder named by
 * the environment variable MEDIUM_MARKER_DIR: "<its own file name>.ran", holding the full path it
 * was started from and its pointer width, written whole and then renamed. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show) {
  char self[MAX_PATH], dir[MAX_PATH], marker[2 * MAX_PATH], temp[2 * MAX_PATH + 8];
  (void)instance, (void)previous, (void)command_line, (void)show;
  const DWORD n = GetModuleFileNameA(NULL, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 2;
  const DWORD d = GetEnvironmentVariableA("MEDIUM_MARKER_DIR", dir, MAX_PATH);
  if (d == 0 || d >= MAX_PATH) return 3;
  const char* name = strrchr(self, '\\');
  name = name ? name + 1 : self;
  snprintf(marker, sizeof marker, "%s\\%s.ran", dir, name);
  snprintf(temp, sizeof temp, "%s.tmp", marker);
  FILE* f = fopen(temp, "wb");
  if (!f) return 4;
  fprintf(f, "path=%s\nbits=%u\n", self, (unsigned)(sizeof(void*) * 8));
  fclose(f);
  return MoveFileExA(temp, marker, MOVEFILE_REPLACE_EXISTING) ? 0 : 5;
}
