# Resources: a file is assembled into the program with .incbin and reached as
#   extern "C" const unsigned char <symbol>[]; extern "C" const unsigned char <symbol>_end[];
# OBJECT_DEPENDS rebuilds the stub whenever the file changes.
function(launcher_embed target symbol file)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embed/${symbol}.c)
  file(WRITE ${out}.in "/* generated: embeds ${file} */
__asm__(\".section .rodata\\n\"
        \".global ${symbol}\\n.global ${symbol}_end\\n.balign 16\\n\"
        \"${symbol}:\\n.incbin \\\"${file}\\\"\\n${symbol}_end:\\n.byte 0\\n\"
        \".previous\\n\");
")
  configure_file(${out}.in ${out} COPYONLY)
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS ${file})
  target_sources(${target} PRIVATE ${out})
endfunction()

# The Windows program's resources: resources/windows/Project1.rc.in configured with the absolute
# paths of the icon, the form description and the manifest, then compiled by windres.
function(launcher_windows_resources target)
  set(LAUNCHER_ICON ${PROJECT_SOURCE_DIR}/resources/MAINICON.ico)
  set(LAUNCHER_DFM ${PROJECT_SOURCE_DIR}/Unit1.dfm)
  set(LAUNCHER_MANIFEST ${PROJECT_SOURCE_DIR}/resources/windows/Project1.manifest)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/resources/windows/Project1.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${LAUNCHER_ICON};${LAUNCHER_DFM};${LAUNCHER_MANIFEST}")
  target_sources(${target} PRIVATE ${rc})
endfunction()
