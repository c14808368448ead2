# Compiler settings shared by every target of the project.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

option(TAMREL_WERROR "Treat compiler warnings as errors" OFF)

set(tamrel_cxx_flags
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
  -Wcast-qual -Wold-style-cast -Wnon-virtual-dtor
  $<$<BOOL:${TAMREL_WERROR}>:-Werror>
  # No build path may end up in an object file or the program.
  -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
  -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
add_library(tamrel_flags INTERFACE)
target_compile_options(tamrel_flags INTERFACE "$<$<COMPILE_LANGUAGE:CXX>:${tamrel_cxx_flags}>")

# A packager's flags from the environment (dpkg-buildflags: _FORTIFY_SOURCE,
# -fstack-protector-strong, -z now) reach every target: CMake takes CXXFLAGS
# and LDFLAGS by itself at the first configure, CPPFLAGS not. A cross build
# for Windows takes none of this machine's preprocessor flags.
if(NOT CMAKE_CROSSCOMPILING)
  set(TAMREL_CPPFLAGS "$ENV{CPPFLAGS}" CACHE STRING "Preprocessor flags for every compile (the first configure's CPPFLAGS)")
  separate_arguments(tamrel_cppflags UNIX_COMMAND "${TAMREL_CPPFLAGS}")
  target_compile_options(tamrel_flags INTERFACE "$<$<COMPILE_LANGUAGE:CXX>:${tamrel_cppflags}>")
endif()

# The Windows architecture, and the word that starts the name of every test
# of this build tree, so that one CTest run over all the trees names each
# test once.
if(NOT WIN32)
  set(TAMREL_ARCH host)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(TAMREL_ARCH x64)
else()
  set(TAMREL_ARCH x86)
endif()
set(TAMREL_TEST_PREFIX ${TAMREL_ARCH} CACHE STRING "The first word of this build tree's test names")

# What every release .exe for a clean Windows needs: the MinGW runtime
# linked in (a clean Windows has no MinGW DLLs), ASLR and DEP on, no time
# stamp (builds are reproducible), stripped.
function(tamrel_windows_release target)
  target_link_options(${target} PRIVATE
    -static -s
    -Wl,--no-insert-timestamp
    -Wl,--dynamicbase -Wl,--nxcompat
    $<$<EQUAL:${CMAKE_SIZEOF_VOID_P},8>:-Wl,--high-entropy-va>)
  target_link_libraries(${target} PRIVATE tamrel_flags)
endfunction()

# tamrel_windows_program(<target>): the GUI program, with no exceptions or
# RTTI, which it does not use.
function(tamrel_windows_program target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  tamrel_windows_release(${target})
endfunction()

# tamrel_windows_console_program(<target>): a console tool whose entry point
# is wmain, so that its arguments arrive as UTF-16.
function(tamrel_windows_console_program target)
  target_link_options(${target} PRIVATE -municode)
  tamrel_windows_release(${target})
endfunction()
