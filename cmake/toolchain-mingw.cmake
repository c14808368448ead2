# Shared part of the MinGW toolchain files; TAMREL_MINGW_ARCH is x86_64 or i686.
# From Linux the mingw-w64 cross tools are used; on Windows, a native MinGW of
# the same architecture found on PATH.

if(CMAKE_HOST_WIN32)
  set(tamrel_names_prefix "")
  set(tamrel_install_hint "Put the bin folder of a ${TAMREL_MINGW_ARCH} MinGW (for example MSYS2's) on PATH.")
else()
  set(CMAKE_SYSTEM_NAME Windows)
  set(CMAKE_SYSTEM_PROCESSOR ${TAMREL_MINGW_ARCH})
  set(tamrel_names_prefix "${TAMREL_MINGW_ARCH}-w64-mingw32-")
  string(REPLACE "_" "-" tamrel_package "${TAMREL_MINGW_ARCH}")
  set(tamrel_install_hint "Install it with: apt-get install g++-mingw-w64-${tamrel_package}")
endif()

# The posix thread model, whose C++ library has std::mutex (GoogleTest needs
# it); the program links its runtime statically, so it needs no DLL for that.
find_program(CMAKE_C_COMPILER NAMES ${tamrel_names_prefix}gcc-posix ${tamrel_names_prefix}gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${tamrel_names_prefix}g++-posix ${tamrel_names_prefix}g++)
find_program(CMAKE_RC_COMPILER NAMES ${tamrel_names_prefix}windres windres)
foreach(tool CMAKE_C_COMPILER CMAKE_CXX_COMPILER CMAKE_RC_COMPILER)
  if(NOT ${tool})
    message(FATAL_ERROR "No ${TAMREL_MINGW_ARCH} MinGW compiler found for ${tool}. ${tamrel_install_hint}")
  endif()
endforeach()

if(NOT CMAKE_HOST_WIN32)
  set(CMAKE_FIND_ROOT_PATH /usr/${TAMREL_MINGW_ARCH}-w64-mingw32)
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
endif()
