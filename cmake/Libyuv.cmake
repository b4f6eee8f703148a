# libyuv converts the recorder's RGBA frames to I420. A native build links the system's copy
# (Debian's libyuv-dev); a cross build for Windows compiles Debian's source of it, statically, so
# that Tessivo.dll still needs nothing but system DLLs. Either way the target is tessivo_libyuv.
add_library(tessivo_libyuv INTERFACE)
if(CMAKE_CROSSCOMPILING AND WIN32)
  message(FATAL_ERROR "libyuv for Windows: not yet")
else()
  find_path(TESSIVO_LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
  find_library(TESSIVO_LIBYUV_LIBRARY yuv REQUIRED)
  target_include_directories(tessivo_libyuv SYSTEM INTERFACE ${TESSIVO_LIBYUV_INCLUDE_DIR})
  target_link_libraries(tessivo_libyuv INTERFACE ${TESSIVO_LIBYUV_LIBRARY})
endif()
