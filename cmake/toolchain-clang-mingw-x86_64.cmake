# Clang for 64-bit Windows, with the mingw-w64 headers and libraries and the
# C++ library of the mingw-w64 GCC: a second compiler for the same program.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES clang)
find_program(CMAKE_CXX_COMPILER NAMES clang++)
find_program(CMAKE_RC_COMPILER NAMES ${triple}-windres)
file(GLOB gcc_dirs LIST_DIRECTORIES true "/usr/lib/gcc/${triple}/*-posix")
list(GET gcc_dirs 0 gcc_dir)
if(NOT CMAKE_CXX_COMPILER OR NOT CMAKE_RC_COMPILER OR NOT gcc_dir)
  message(FATAL_ERROR "Clang for MinGW needs clang and mingw-w64: apt-get install clang g++-mingw-w64-x86-64")
endif()
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER_TARGET ${triple})

# Debian's Clang does not find the mingw-w64 GCC's C++ headers by itself.
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES "${gcc_dir}/include/c++" "${gcc_dir}/include/c++/${triple}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=bfd -L${gcc_dir}")

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
