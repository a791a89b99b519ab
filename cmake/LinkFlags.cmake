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
    target_link_options(${target} PRIVATE $<$<CONFIG:Release,MinSizeRel>:-static-libstdc++ -static-libgcc>)
  endif()
endfunction()
