# Link flags of the released program, chosen by what they save at start-up (bench/startup).
#
# libstdc++ and libgcc are linked in: the dynamic loader then maps and relocates two libraries
# fewer, which saves about 2 M instructions, 30 page faults and 0.8 MB of resident memory to
# the first frame. Only the optimised builds take it; the developers' and sanitizer builds keep
# the shared libraries their tools expect.
#
# Measured and left out, for the record: -Wl,--as-needed (every library is used: the same
# executable), -Wl,-O1 (optimises shared libraries' hash tables: no change for an executable),
# hidden visibility (an executable exports nothing of ours), loading libjpeg only when a JPEG
# is decoded (0.09 M instructions and 8 page faults: below the benchmark's noise).
function(launcher_release_link target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT LAUNCHER_SANITIZE)
    target_link_options(${target} PRIVATE $<$<CONFIG:Release,MinSizeRel>:-static-libstdc++ -static-libgcc -Wl,--gc-sections>)
  endif()
endfunction()

# Every function and object in a section of its own, so that the release link's --gc-sections
# leaves out what nothing calls: a smaller program maps fewer pages at start-up.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT LAUNCHER_SANITIZE AND NOT WIN32)
  add_compile_options($<$<CONFIG:Release,MinSizeRel>:-ffunction-sections>
                      $<$<CONFIG:Release,MinSizeRel>:-fdata-sections>)
endif()

# launcher_choose_system_libs(): what the program's libraries link of the system, in three
# variables: LAUNCHER_GUI_LIBS (X11 with its extensions, FreeType, fontconfig), LAUNCHER_ZLIB_LIBS
# and LAUNCHER_JPEG_LIBS. The optimised builds take X11 and its extensions from their static
# archives, where the system has every one of them: the dynamic loader then maps and relocates
# ten libraries fewer, which saves about 1 M instructions, 60 page faults and 0.6 MB of resident
# memory to the first frame (bench/startup). FreeType, fontconfig, zlib and libjpeg stay shared
# libraries: fontconfig's own library needs FreeType's, libpng's needs zlib's, and the medium's
# autorun.sh names a missing libjpeg or fontconfig to the user. The other builds, and systems
# without the archives, take the shared ones throughout.
#
# The paint segment is a memory file handed to the server (MIT-SHM's AttachFd) where Xlib's XCB
# side (libX11-xcb) and xcb's MIT-SHM requests (libxcb-shm) are there to build with:
# LAUNCHER_SHM_FD is then set, and the two join the X11 libraries (statically where those are).
function(launcher_choose_system_libs)
  set(x11 X11::X11 X11::Xext X11::Xrandr X11::Xinerama)
  find_library(LAUNCHER_XCB_SHM_LIB NAMES xcb-shm)
  find_path(LAUNCHER_XCB_SHM_INCLUDE xcb/shm.h)
  set(shm_fd FALSE)
  set(shm_fd_archives "")
  if(X11_X11_xcb_FOUND AND LAUNCHER_XCB_SHM_LIB AND LAUNCHER_XCB_SHM_INCLUDE)
    set(shm_fd TRUE)
    list(APPEND x11 X11::X11_xcb ${LAUNCHER_XCB_SHM_LIB})
    set(shm_fd_archives X11-xcb xcb-shm)
  else()
    message(STATUS "libX11-xcb or libxcb-shm is missing: paints go through System V shared memory")
  endif()
  set(LAUNCHER_SHM_FD ${shm_fd} PARENT_SCOPE)
  if(LAUNCHER_STATIC_SYSTEM_LIBS AND NOT WIN32 AND NOT LAUNCHER_SANITIZE AND CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
    # In link order: each archive before the ones it uses. libXdmcp's arc4random_buf is glibc's.
    set(paths "")
    set(archives Xrandr Xrender Xinerama Xext X11 xcb Xau Xdmcp)
    if(shm_fd)
      set(archives Xrandr Xrender Xinerama Xext X11-xcb X11 xcb-shm xcb Xau Xdmcp)
    endif()
    foreach(name IN LISTS archives)
      find_library(LAUNCHER_ARCHIVE_${name} NAMES lib${name}.a)
      if(NOT LAUNCHER_ARCHIVE_${name})
        message(STATUS "lib${name}.a is missing: the program links the shared X11 libraries")
        set(paths "")
        break()
      endif()
      list(APPEND paths ${LAUNCHER_ARCHIVE_${name}})
    endforeach()
    if(paths)
      add_library(launcher_static_x11 INTERFACE)
      target_include_directories(launcher_static_x11 INTERFACE ${X11_INCLUDE_DIR})
      target_link_libraries(launcher_static_x11 INTERFACE ${paths} Threads::Threads)
      set(x11 launcher_static_x11)
    endif()
  endif()
  set(LAUNCHER_GUI_LIBS ${x11} Freetype::Freetype Fontconfig::Fontconfig PARENT_SCOPE)
  set(LAUNCHER_ZLIB_LIBS ZLIB::ZLIB PARENT_SCOPE)
  set(LAUNCHER_JPEG_LIBS JPEG::JPEG PARENT_SCOPE)
endfunction()
