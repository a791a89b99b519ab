# Shared part of the mingw-w64 toolchains (included by mingw-w64-i686.cmake and
# mingw-w64-x86_64.cmake, which set LAUNCHER_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR first).
#
# Debian's "-win32" compilers: their runtime has no winpthread, whose clock and condition
# variables import kernel32 functions that Windows XP lacks (GetTickCount64 among them), so the
# program loads on Windows XP SP2 and later. Their C++ library has no std::thread or std::mutex:
# the Win32 backend locks with critical sections of its own. Everything is linked statically
# (libgcc, libstdc++), so the program needs no DLL that Windows does not bring itself;
# scripts/check-pe.sh refuses any import that Windows XP SP2 lacks.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 5.1)  # Windows XP

# (mingw-w64-x86_64-posix.cmake picks the posix compilers for the Windows unit tests alone.)
if(NOT LAUNCHER_MINGW_THREADS)
  set(LAUNCHER_MINGW_THREADS win32)
endif()
set(CMAKE_C_COMPILER ${LAUNCHER_MINGW_TRIPLE}-gcc-${LAUNCHER_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${LAUNCHER_MINGW_TRIPLE}-g++-${LAUNCHER_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${LAUNCHER_MINGW_TRIPLE}-windres)
set(CMAKE_ASM_NASM_COMPILER nasm)

# Libraries and headers come from the cross prefix only (zlib from libz-mingw-w64-dev), plus the
# prefix where scripts/build-windows.sh installs its cross-built libjpeg-turbo
# (LAUNCHER_WINDOWS_DEPS, set by the presets). Programs are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${LAUNCHER_MINGW_TRIPLE})
if(LAUNCHER_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${LAUNCHER_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives before import libraries: libz.a, not libz.dll.a.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LAUNCHER_WINDOWS_DEPS)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(ZLIB_USE_STATIC_LIBS ON)  # FindZLIB: libz.a, not the DLL import library
