// The program entry of a class-library program: the module's icon resource is made known, then
// the product's WinMain runs inside the start-up guard. Kept outside the library so that only
// programs (not the unit tests) link it.
#include "vcl/Forms.h"

// Embedded by the build from resources/MAINICON.ico; on Windows the program file carries it as
// its icon resource, and the class library finds it there.
#if !defined(_WIN32)
extern "C" const unsigned char MAINICON_ico[];
extern "C" const unsigned char MAINICON_ico_end[];
#endif

int main() {
#if !defined(_WIN32)
  vcl::RegisterResource("MAINICON", MAINICON_ico, MAINICON_ico_end);
#endif
  return vcl::RunProgram(&WinMain);
}
