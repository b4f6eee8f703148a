# A Windows build made on Linux runs its test programs under Wine, in a prefix of the build's
# own: CMake and ctest start every Windows program through run-under-wine.sh.
find_program(TESSIVO_WINE wine REQUIRED)
find_program(TESSIVO_WINESERVER wineserver REQUIRED)
find_program(TESSIVO_FLOCK flock REQUIRED)
set(TESSIVO_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
set(TESSIVO_WINESERVER_SCRIPT ${PROJECT_BINARY_DIR}/wineserver-with-grace.sh)
foreach(script run-under-wine.sh wineserver-with-grace.sh)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${script}.in ${PROJECT_BINARY_DIR}/${script} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
endforeach()
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/run-under-wine.sh)
# Tests are listed when ctest starts rather than after each link, so that a build needs no Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
