# 32-bit Windows (PE32), the program that ships: Debian's i686 mingw-w64 win32 compilers (the
# win32 thread model).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(LAUNCHER_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
