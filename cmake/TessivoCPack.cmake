# The release packages CPack makes from the install rules (`cpack` in a build folder, or
# `make package` for all of them in dist/):
#   Linux    Tessivo-<version>-Linux.tar.gz   the whole install tree
#            libtessivo0_<version>_amd64.deb   the Runtime component: the shared library
#            libtessivo-dev_<version>_amd64.deb the Development component: header, CMake package,
#                                              tessivo.pc and the libtessivo.so link
#   Windows  Tessivo-<version>-win64.zip      Tessivo.dll, Tessivo.lib, the header, the CMake
#                                              package, Tessivo.Net.dll and README.txt
# The NuGet package is put together from the Linux and the Windows archives
# (scripts/make-nuget.sh); its manifest is written here, with the version.
set(CPACK_PACKAGE_NAME Tessivo)
set(CPACK_PACKAGE_VENDOR "The Tessivo developers")
set(CPACK_PACKAGE_CONTACT "The Tessivo developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Record and stream what an application renders, through FFmpeg")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt
    ${PROJECT_BINARY_DIR}/packaging/README.txt @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/README.txt DESTINATION . COMPONENT Documentation)
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_SYSTEM_NAME Linux)
  # The archive holds one tree; the Debian packages are one for each component.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtessivo${PROJECT_VERSION_MAJOR})
  # dpkg-shlibdeps names the C and C++ runtimes the library was linked against.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
  # Tessivo starts the FFmpeg program a host names; Debian's is the usual one.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS ffmpeg)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtessivo-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  # The header and the link belong to exactly this build of the library.
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libtessivo${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
  set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}: shared library")
  set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}: header, CMake package and pkg-config file")
endif()
include(CPack)

configure_file(${PROJECT_SOURCE_DIR}/packaging/nuget-manifest.xml.in
  ${PROJECT_BINARY_DIR}/packaging/Tessivo.nuspec @ONLY)
