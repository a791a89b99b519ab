// The program entry of a class-library program: the process gets its standard handles, the
// module's icon resource is made known, then the product's WinMain runs inside the start-up
// guard. Kept outside the library so that only programs (not the unit tests) link it.
#include "vcl/Forms.h"

#if !defined(_WIN32)
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

// Embedded by the build from resources/MAINICON.ico; on Windows the program file carries it as
// its icon resource, and the class library finds it there.
#if !defined(_WIN32)
extern "C" const unsigned char MAINICON_ico[];
extern "C" const unsigned char MAINICON_ico_end[];
#endif

#if !defined(_WIN32)
namespace {

// A Windows process always has standard handles, and a write to a pipe nobody reads is an error
// code. Here a parent may start us with descriptor 0, 1 or 2 closed: the next descriptor opened
// (the X connection, the signal pipe, a font) would then take that number, and a library's
// warning on stderr would go into the X connection or be read back as a signal. So the three
// are opened on /dev/null when closed, and SIGPIPE is ignored (ShellExecuteA gives the programs
// it starts the default back).
//
// This runs from the program's .preinit_array: before the constructors of the program and of
// every shared library it loads, which is before anything else can open a descriptor.
void GiveStandardHandles(int, char**, char**) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd itself: the ones below it are open by now.
    const int opened = open("/dev/null", O_RDWR);
    if (opened > fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

__attribute__((section(".preinit_array"), used)) void (*const give_standard_handles)(int, char**, char**) =
    &GiveStandardHandles;

}  // namespace
#endif

int main() {
#if !defined(_WIN32)
  vcl::RegisterResource("MAINICON", MAINICON_ico, MAINICON_ico_end);
#endif
  return vcl::RunProgram(&WinMain);
}
