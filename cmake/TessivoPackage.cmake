# What `cmake --install` puts in the prefix: the header, the library (on Linux with its SONAME
# links libtessivo.so -> libtessivo.so.0 -> libtessivo.so.0.4.0; on Windows Tessivo.dll in bin/
# and Tessivo.lib in lib/), a CMake package for find_package(Tessivo CONFIG) that defines the
# target Tessivo::tessivo, and tessivo.pc for pkg-config. The Runtime component holds only what a
# program needs at run time; Development holds the rest.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The same name in a tree that adds Tessivo with add_subdirectory as in one that finds it.
add_library(Tessivo::tessivo ALIAS tessivo)

set(TESSIVO_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tessivo)

install(TARGETS tessivo EXPORT TessivoTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/tessivo/tessivo.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tessivo COMPONENT Development)
install(EXPORT TessivoTargets NAMESPACE Tessivo:: DESTINATION ${TESSIVO_CMAKE_PACKAGE_DIR}
  COMPONENT Development)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TessivoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TessivoConfig.cmake INSTALL_DESTINATION ${TESSIVO_CMAKE_PACKAGE_DIR})
# The library's ABI only grows within a major version, as its SONAME says.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TessivoConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TessivoConfig.cmake ${PROJECT_BINARY_DIR}/TessivoConfigVersion.cmake
  DESTINATION ${TESSIVO_CMAKE_PACKAGE_DIR} COMPONENT Development)

# tessivo.pc finds the prefix from its own place, so a tree installed with
# `cmake --install --prefix <elsewhere>` or moved afterwards still describes itself.
file(RELATIVE_PATH TESSIVO_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" TESSIVO_PC_TO_PREFIX ${TESSIVO_PC_TO_PREFIX})
get_target_property(TESSIVO_PC_LIBRARY_NAME tessivo OUTPUT_NAME)
if(NOT TESSIVO_PC_LIBRARY_NAME)
  set(TESSIVO_PC_LIBRARY_NAME tessivo)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/tessivo.pc.in ${PROJECT_BINARY_DIR}/tessivo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tessivo.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
