# Shared build conventions for every folder of the project.

find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
if(WIN32)
  # No minizip is packaged for the Windows cross compiler (see the README).
  pkg_check_modules(MINIZIP IMPORTED_TARGET minizip)
else()
  pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
endif()

# The platform folder name (runtime backend, platform files of the test
# equipment); the other platform's folders are never built.
if(WIN32)
  set(GAFREN_RUNTIME_PLATFORM win32)
  set(GAFREN_RUNTIME_OTHER posix)
  # Windows 7 and later; the C library's printf family in its standard form
  # (the system one lacks %zu and %lld); everything linked into each module
  # so the DLLs and programs need no compiler run-time DLLs.
  add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 __USE_MINGW_ANSI_STDIO=1)
  add_link_options(-static)
  # Paths that tests bake in at build time name the Linux file system, which
  # wine shows as drive Z:.
  if(CMAKE_CROSSCOMPILING)
    set(GAFREN_TEST_PATH_PREFIX "Z:")
  endif()
  # System libraries the runtime links (outside the module graph).
  set(GAFREN_SYSTEM_LIBS ws2_32 advapi32 user32)
else()
  set(GAFREN_RUNTIME_PLATFORM posix)
  set(GAFREN_RUNTIME_OTHER win32)
endif()

set(GAFREN_WARNINGS -Wall -Wextra)
if(GAFREN_WERROR)
  list(APPEND GAFREN_WARNINGS -Werror)
endif()
add_compile_options(${GAFREN_WARNINGS})

if(GAFREN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(GAFREN_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(GAFREN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "GAFREN_FUZZ needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# gafren_include_root(<out var> <folder relative to the source root>)
# Includes name their headers from the source root ("core/http/CHttpClient.h").
# A module is not given the source root itself but a folder of its own in the
# build tree that holds one link, <folder> -> the source folder. Targets see a
# header only through the roots of the modules they link to, so an include
# outside the declared module graph fails to compile.
function(gafren_include_root out reldir)
  string(REPLACE "/" "_" key "${reldir}")
  set(root ${PROJECT_BINARY_DIR}/include-roots/${key})
  set(link ${root}/${reldir})
  if(NOT IS_SYMLINK ${link})
    get_filename_component(parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${reldir} ${link} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# gafren_module(<name> [DEPS <targets...>] [OBJECT])
# A static library of every .c/.cpp below the calling folder, except the
# runtime backend folder of the other platform and the files named by EXCLUDE
# (the variant of a seam that this build does not use).
# DEPS are the modules whose headers it may include (see GAFREN_MODULE_GRAPH).
function(gafren_module name)
  cmake_parse_arguments(M "OBJECT" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/${GAFREN_RUNTIME_OTHER}/")
  foreach(file IN LISTS M_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  if(NOT srcs)
    return()  # a folder whose sources have not been written yet
  endif()
  if(M_OBJECT)
    add_library(${name} OBJECT ${srcs})
  else()
    add_library(${name} STATIC ${srcs})
    set_property(GLOBAL APPEND PROPERTY GAFREN_MODULES ${name})
  endif()
  file(RELATIVE_PATH reldir ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  gafren_include_root(root ${reldir})
  target_include_directories(${name} PUBLIC ${root} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${M_DEPS} Threads::Threads)
  gafren_check_graph(${name} "${M_DEPS}")
  # The library's own code defines the exports (dllexport on Windows).
  target_compile_definitions(${name} PUBLIC GAFREN_EXPORTS)
endfunction()

# The module graph, written once: each module and the modules it may use
# directly. A module's DEPS must be a subset of its row here (CMake stops
# otherwise), and the include roots make the compiler hold every include
# to the DEPS.
set(GAFREN_MODULE_GRAPH
  "gf_runtime:"
  "gf_core_codec:"
  "gf_core_xml:gf_runtime gf_core_codec"
  "gf_core_state:gf_runtime"
  "gf_core_crypt:gf_runtime gf_core_state gf_core_codec gf_core_xml"
  "gf_core_engine:gf_runtime gf_core_state"
  "gf_core_libs:gf_runtime gf_core_state"
  "gf_core_util:gf_runtime gf_core_state gf_core_codec gf_core_xml"
  "gf_core_tls:gf_runtime gf_core_state gf_core_libs"
  "gf_core_http:gf_runtime gf_core_state gf_core_codec gf_core_xml gf_core_util gf_core_tls"
  "gf_core_device:gf_runtime gf_core_state gf_core_engine gf_core_codec gf_core_xml gf_core_util gf_core_http"
  "gf_siblings_abi:"
  "gf_play_players:gf_runtime gf_core_state gf_core_libs gf_siblings_abi"
  "gf_play_sources:gf_runtime gf_core_state gf_core_libs gf_core_util gf_core_xml gf_siblings_abi"
  "gf_play_transports:gf_runtime gf_core_state gf_core_codec gf_core_libs gf_core_util gf_core_http gf_core_device gf_siblings_abi"
  "gf_play_convert:gf_runtime gf_core_state gf_core_libs gf_siblings_abi"
  "gf_play_ports:gf_runtime gf_core_state gf_core_engine gf_core_codec gf_core_util gf_play_players gf_play_transports gf_play_sources gf_play_convert"
  "gf_services:gf_runtime gf_core_state gf_core_engine gf_core_codec gf_core_xml gf_core_util gf_core_libs gf_core_tls gf_core_http gf_core_device gf_play_players gf_play_transports gf_play_sources gf_play_convert gf_siblings_abi"
  "gf_audio:gf_runtime gf_core_state gf_core_engine gf_core_codec gf_core_libs gf_core_http gf_core_device gf_play_players gf_play_transports gf_siblings_abi"
  "gf_api:gafren_internal")

function(gafren_check_graph name deps)
  set(row "")
  set(known FALSE)
  foreach(entry IN LISTS GAFREN_MODULE_GRAPH)
    string(FIND "${entry}" ":" colon)
    string(SUBSTRING "${entry}" 0 ${colon} mod)
    math(EXPR start "${colon} + 1")
    string(SUBSTRING "${entry}" ${start} -1 allowed)
    # service modules share one row
    if(mod STREQUAL name OR (mod STREQUAL "gf_services" AND name MATCHES "^gf_services_"))
      set(known TRUE)
      separate_arguments(row UNIX_COMMAND "${allowed}")
    endif()
  endforeach()
  if(NOT known)
    message(FATAL_ERROR "${name}: not in GAFREN_MODULE_GRAPH")
  endif()
  foreach(dep IN LISTS deps)
    if(dep MATCHES "^gf_services_" AND name MATCHES "^gf_(services_|audio$|api$)")
      continue()  # services may build on one another; audio and api above them
    endif()
    if(NOT dep IN_LIST row AND NOT dep MATCHES "^(Threads::|ZLIB::|PkgConfig::|\\$<)" AND NOT dep STREQUAL "${CMAKE_DL_LIBS}"
       AND NOT dep IN_LIST GAFREN_SYSTEM_LIBS)
      message(FATAL_ERROR "${name} may not depend on ${dep} (module graph in cmake/GafrenHelpers.cmake)")
    endif()
  endforeach()
endfunction()

# gafren_test(<name> [DEPS <targets...>] [LABELS <labels...>])
# One GoogleTest binary of every .cpp in the calling folder.
function(gafren_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "DEPS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PRIVATE ${T_DEPS} gf_testsupport GTest::gtest GTest::gtest_main Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(CMAKE_CROSSCOMPILING)
    # Each suite runs as one program under the emulator (wine): listing the
    # cases would start the emulator once per case at build and test time.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "GAFREN_BUILD_DIR=${PROJECT_BINARY_DIR};GAFREN_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    if(T_LABELS)
      set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    endif()
    return()
  endif()
  # gtest_discover_tests splits list values, so each variable gets its own property
  set(env ENVIRONMENT "GAFREN_BUILD_DIR=${PROJECT_BINARY_DIR}"
          ENVIRONMENT_MODIFICATION "GAFREN_SOURCE_DIR=set:${PROJECT_SOURCE_DIR}")
  if(T_LABELS)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${T_TIMEOUT} ${env} LABELS "${T_LABELS}")
  else()
    # an empty LABELS value would swallow the keys after it
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${T_TIMEOUT} ${env})
  endif()
endfunction()

# gafren_bench(<name> <sources...> [DEPS <targets...>])
function(gafren_bench name)
  cmake_parse_arguments(B "" "" "DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark Threads::Threads)
  add_custom_target(run_${name} COMMAND ${name} DEPENDS ${name} USES_TERMINAL)
endfunction()

# gafren_fuzz(<name> <sources...> [DEPS <targets...>] [CORPUS <dir>])
# Registered with fuzz_all; scripts/run-fuzz.sh runs every built target.
function(gafren_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "DEPS" ${ARGN})
  add_executable(${name} ${F_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PRIVATE ${F_DEPS} Threads::Threads)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzzers)
  if(F_CORPUS)
    file(APPEND ${PROJECT_BINARY_DIR}/fuzzers.list "${name} ${F_CORPUS}\n")
  else()
    file(APPEND ${PROJECT_BINARY_DIR}/fuzzers.list "${name} -\n")
  endif()
  add_dependencies(fuzz_all ${name})
endfunction()

# Add every immediate subfolder of <root> that has a CMakeLists.txt;
# with ONLY <names...>, just those (the others are reported as left out).
function(gafren_add_subdirs root)
  cmake_parse_arguments(A "" "" "ONLY" ${ARGN})
  file(GLOB kids LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/${root}/*)
  list(SORT kids)
  foreach(kid IN LISTS kids)
    if(IS_DIRECTORY ${kid} AND EXISTS ${kid}/CMakeLists.txt)
      get_filename_component(kidName ${kid} NAME)
      if(A_ONLY AND NOT kidName IN_LIST A_ONLY)
        message(STATUS "${root}/${kidName}: not built on this platform")
        continue()
      endif()
      add_subdirectory(${kid})
    endif()
  endforeach()
endfunction()
