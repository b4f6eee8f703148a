# A cross build cannot use the host's GoogleTest libraries: it compiles GoogleTest from the
# sources Debian's googletest package installs, for the target, into the same GTest:: targets
# that find_package(GTest) gives a native build.
set(TESSIVO_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source folder")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${TESSIVO_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
