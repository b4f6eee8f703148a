# libyuv converts the recorder's RGBA frames to I420. A native build links the system's copy
# (Debian's libyuv-dev); a cross build for Windows compiles Debian's source of it, statically, so
# that Tessivo.dll still needs nothing but system DLLs. Either way the target is tessivo_libyuv.
add_library(tessivo_libyuv INTERFACE)
if(CMAKE_CROSSCOMPILING AND WIN32)
  set(TESSIVO_LIBYUV_SOURCE "" CACHE PATH
    "Debian's libyuv source, compiled into Tessivo.dll (scripts/libyuv-source.sh prints it)")
  if(NOT EXISTS "${TESSIVO_LIBYUV_SOURCE}/include/libyuv.h")
    message(FATAL_ERROR "The Windows build compiles libyuv from source: pass its folder as "
      "-DTESSIVO_LIBYUV_SOURCE=\"$(scripts/libyuv-source.sh)\" "
      "(now \"${TESSIVO_LIBYUV_SOURCE}\", which holds no include/libyuv.h)")
  endif()
  # libyuv's own CMakeLists.txt would add its tools, a shared library and their install rules,
  # which would land in our packages; its library alone is compiled here, from the same sources
  # it takes. Without HAVE_JPEG the MJPEG files are empty, so they are left out. Each file picks
  # its own SIMD rows for the target by itself (row_gcc.cc and the like for GCC on x86-64).
  file(GLOB tessivo_libyuv_sources CONFIGURE_DEPENDS ${TESSIVO_LIBYUV_SOURCE}/source/*.cc)
  list(FILTER tessivo_libyuv_sources EXCLUDE REGEX "/(convert_jpeg|mjpeg_[a-z]+)\\.cc$")
  add_library(tessivo_libyuv_static STATIC EXCLUDE_FROM_ALL ${tessivo_libyuv_sources})
  # Its headers are included as a system's, so that their warnings stay out of our -Werror
  # build; its own files are built without our warnings, as upstream builds them.
  target_include_directories(tessivo_libyuv_static SYSTEM PUBLIC ${TESSIVO_LIBYUV_SOURCE}/include)
  target_link_libraries(tessivo_libyuv INTERFACE tessivo_libyuv_static)
else()
  find_path(TESSIVO_LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
  find_library(TESSIVO_LIBYUV_LIBRARY yuv REQUIRED)
  target_include_directories(tessivo_libyuv SYSTEM INTERFACE ${TESSIVO_LIBYUV_INCLUDE_DIR})
  target_link_libraries(tessivo_libyuv INTERFACE ${TESSIVO_LIBYUV_LIBRARY})
endif()
