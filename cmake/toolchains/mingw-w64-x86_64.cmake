# 64-bit Windows (PE32+), a test vehicle that runs under wine64: Debian's x86_64 mingw-w64
# win32 compilers (the win32 thread model).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LAUNCHER_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
