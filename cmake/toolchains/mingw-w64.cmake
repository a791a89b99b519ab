# Shared part of the mingw-w64 toolchains (included by mingw-w64-i686.cmake and
# mingw-w64-x86_64.cmake, which set LAUNCHER_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR first).
#
# Debian's "-posix" compilers: the "-win32" ones have no std::thread or std::mutex. Everything is
# linked statically (libgcc, libstdc++, winpthread), so the program needs no DLL that Windows
# does not bring itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1)  # Windows 7

set(CMAKE_C_COMPILER ${LAUNCHER_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LAUNCHER_MINGW_TRIPLE}-g++-posix)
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
