# launcher_library(<target> [ALIAS <name>] SOURCES <files...> [PUBLIC <deps...>] [PRIVATE <deps...>]
#                  [PRIVATE_INCLUDE <dirs...>])
# One of the program's static libraries: its sources, the project's warnings, its include/
# folder as the public headers, launcher::<name> (the target's name unless ALIAS says another)
# as what others link, and its dependencies.
function(launcher_library target)
  cmake_parse_arguments(PARSE_ARGV 1 LIB "" "ALIAS" "SOURCES;PUBLIC;PRIVATE;PRIVATE_INCLUDE")
  if(NOT LIB_SOURCES)
    message(FATAL_ERROR "launcher_library(${target}): no sources")
  endif()
  if(NOT LIB_ALIAS)
    set(LIB_ALIAS ${target})
  endif()
  add_library(${target} STATIC ${LIB_SOURCES})
  add_library(launcher::${LIB_ALIAS} ALIAS ${target})
  launcher_warnings(${target})
  target_include_directories(${target} PUBLIC include PRIVATE ${LIB_PRIVATE_INCLUDE})
  target_link_libraries(${target} PUBLIC ${LIB_PUBLIC} PRIVATE ${LIB_PRIVATE})
endfunction()
