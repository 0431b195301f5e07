# `cmake --install`: libgafren.so.1 with its link, gafren.h, gafren.pc and
# the CMake package (find_package(Gafren) -> Gafren::gafren). Every file
# finds the others relative to itself, so the tree may be installed under
# any prefix (cmake --install <build> --prefix <dir>) and moved.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(GAFREN_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Gafren)

target_include_directories(gafren INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(gafren PROPERTIES EXPORT_NAME gafren PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/include/gafren.h)
add_library(Gafren::gafren ALIAS gafren)

install(TARGETS gafren EXPORT GafrenTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT GafrenTargets NAMESPACE Gafren:: DESTINATION ${GAFREN_PACKAGE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/GafrenConfig.cmake.in
  ${PROJECT_BINARY_DIR}/GafrenConfig.cmake INSTALL_DESTINATION ${GAFREN_PACKAGE_DIR})
# The interface keeps its calls within a major version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/GafrenConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/GafrenConfig.cmake ${PROJECT_BINARY_DIR}/GafrenConfigVersion.cmake
  DESTINATION ${GAFREN_PACKAGE_DIR})

# gafren.pc names its prefix from its own folder (pkg-config's pcfiledir).
set(_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(GAFREN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _up /${_pc_dir} /)
  string(REGEX REPLACE "/$" "" _up "${_up}")
  set(GAFREN_PC_PREFIX "\${pcfiledir}/${_up}")
endif()
foreach(_kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_kind}}")
    set(GAFREN_PC_${_kind} "${CMAKE_INSTALL_${_kind}}")
  else()
    set(GAFREN_PC_${_kind} "\${prefix}/${CMAKE_INSTALL_${_kind}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/gafren.pc.in ${PROJECT_BINARY_DIR}/gafren.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/gafren.pc DESTINATION ${_pc_dir})
