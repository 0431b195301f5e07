# gafren_standin(<BaseName> <sources...> [VARIANT <name> HIDE <entry...>])
# Builds lib<BaseName>.so (<BaseName>.dll on Windows) into
# ${PROJECT_BINARY_DIR}/standins, the one folder the tests hand to GF_InitLib. A VARIANT is the same library lacking the
# HIDE entries, built into standins-<name>/ for the missing-entry tests.
include_guard(GLOBAL)

function(gafren_standin base)
  cmake_parse_arguments(S "" "VARIANT" "HIDE" ${ARGN})
  if(S_VARIANT)
    set(target standin_${base}_${S_VARIANT})
    set(outdir ${PROJECT_BINARY_DIR}/standins-${S_VARIANT})
  else()
    set(target standin_${base})
    set(outdir ${PROJECT_BINARY_DIR}/standins)
  endif()
  add_library(${target} SHARED ${S_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE gf_standin_common)
  if(WIN32)
    # The library's own file name (Kinemod.dll); the entries are the DLL's
    # dllexport functions, and a HIDE entry is compiled under another name,
    # so the variant lacks it.
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${base} PREFIX "" SUFFIX ".dll"
      RUNTIME_OUTPUT_DIRECTORY ${outdir} ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/implib/${target})
    foreach(entry IN LISTS S_HIDE)
      target_compile_definitions(${target} PRIVATE ${entry}=standin_hidden_${entry})
    endforeach()
  else()
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${base} PREFIX "lib"
      LIBRARY_OUTPUT_DIRECTORY ${outdir})
    # Only the entry points are exported; named entries outrank the patterns.
    set(hidden "")
    if(S_HIDE)
      list(JOIN S_HIDE "; " hidden)
      set(hidden "${hidden};")
    endif()
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
    file(WRITE ${script} "{ global: Kinevo_*; ROVEX_*; Pexalink_*; Dunmarc_*; TVR_*; BRNT_*; SONMR_*; SONFR_*;\n  USB_*; n7_*; Fingrel_*; TUVREL_*; POKAV_*; VELQ_*; TBRX_*;\n  local: ${hidden} *; };\n")
    target_link_options(${target} PRIVATE -Wl,--version-script=${script})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
  endif()
  set_property(GLOBAL APPEND PROPERTY GAFREN_STANDINS ${target})
endfunction()
