# libyuv converts the recorder's RGBA frames to I420. A native build links the system's copy
# (Debian's libyuv-dev) unless TESSIVO_LIBYUV_SOURCE names a source of it; a cross build for
# Windows always compiles Debian's source, statically, so that Tessivo.dll still needs nothing but
# system DLLs. A Linux build given the source compiles it the same way, position-independent, into
# libtessivo.so, which then needs no libyuv on the system (the Python wheel's library). Either way
# the target is tessivo_libyuv.
add_library(tessivo_libyuv INTERFACE)
set(TESSIVO_LIBYUV_SOURCE "" CACHE PATH
  "Debian's libyuv source, compiled into the library (scripts/libyuv-source.sh prints it); \
needed for Windows, optional elsewhere")
if(CMAKE_CROSSCOMPILING AND WIN32 AND NOT TESSIVO_LIBYUV_SOURCE)
  message(FATAL_ERROR "The Windows build compiles libyuv from source: pass its folder as "
    "-DTESSIVO_LIBYUV_SOURCE=\"$(scripts/libyuv-source.sh)\"")
endif()
if(TESSIVO_LIBYUV_SOURCE)
  if(NOT EXISTS "${TESSIVO_LIBYUV_SOURCE}/include/libyuv.h")
    message(FATAL_ERROR "TESSIVO_LIBYUV_SOURCE is \"${TESSIVO_LIBYUV_SOURCE}\", which holds no "
      "include/libyuv.h: pass the folder that scripts/libyuv-source.sh prints")
  endif()
  # libyuv's own CMakeLists.txt would add its tools, a shared library and their install rules,
  # which would land in our packages; its library alone is compiled here, from the same sources
  # it takes. Without HAVE_JPEG the MJPEG files are empty, so they are left out. Each file picks
  # its own SIMD rows for the target by itself (row_gcc.cc and the like for GCC on x86-64).
  file(GLOB tessivo_libyuv_sources CONFIGURE_DEPENDS ${TESSIVO_LIBYUV_SOURCE}/source/*.cc)
  list(FILTER tessivo_libyuv_sources EXCLUDE REGEX "/(convert_jpeg|mjpeg_[a-z]+)\\.cc$")
  add_library(tessivo_libyuv_static STATIC EXCLUDE_FROM_ALL ${tessivo_libyuv_sources})
  # Its objects go into a shared library on Linux.
  set_target_properties(tessivo_libyuv_static PROPERTIES POSITION_INDEPENDENT_CODE ON)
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
