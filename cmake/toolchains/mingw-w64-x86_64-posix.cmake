# 64-bit Windows (PE32+) with Debian's x86_64 mingw-w64 posix compilers (winpthread): only for the
# Windows unit tests (preset win64-tests), since GoogleTest needs std::mutex and
# std::condition_variable, which the win32 thread model's C++ library lacks. Nothing built with it
# ships or stands in for what ships.
set(LAUNCHER_MINGW_THREADS posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)
