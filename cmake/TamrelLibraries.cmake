# The libraries of the teacher's tool and the class server, under one set of
# names on every system: tamrel::sqlite3, tamrel::z (zlib), tamrel::zip,
# tamrel::qrencode, tamrel::xlsxwriter, tamrel::utf8proc (Unicode's normal
# forms and case folding) and tamrel::boost (header-only); on Linux also
# tamrel::systemd (sd_notify). On Linux they are
# Debian's packages; a cross build for Windows builds them from Debian's
# source packages for the mingw host (cmake/build_windows_libraries).

# tamrel_header_library(TARGET HEADER FOLDER PACKAGE): an interface target
# for a header-only library of Debian's (HEADER found in /usr/include, in
# FOLDER there), reached through a folder of the build's own, never as
# /usr/include itself, which the compiler already searches and a cross
# compiler must not (its C library is Linux's).
function(tamrel_header_library target header folder package)
  find_path(TAMREL_${target}_INCLUDE ${header} PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
    DOC "The headers of Debian's package ${package}")
  if(NOT TAMREL_${target}_INCLUDE)
    message(FATAL_ERROR "${header} not found: apt-get install ${package}")
  endif()
  set(include "${CMAKE_BINARY_DIR}/${target}-include")
  file(MAKE_DIRECTORY "${include}")
  file(CREATE_LINK "${TAMREL_${target}_INCLUDE}/${folder}" "${include}/${folder}" SYMBOLIC)
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE "${include}")
endfunction()

tamrel_header_library(tamrel_boost boost/beast.hpp boost libboost1.81-dev)
target_compile_definitions(tamrel_boost INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_DISABLE_SMALL_BLOCK_RECYCLING BOOST_ASIO_DISABLE_AWAITABLE_FRAME_RECYCLING BOOST_URL_NO_LIB)
if(WIN32)
  # Windows 7 and later; Asio's sockets are Winsock's.
  target_compile_definitions(tamrel_boost INTERFACE _WIN32_WINNT=0x0601)
  target_link_libraries(tamrel_boost INTERFACE ws2_32 mswsock)
endif()
add_library(tamrel::boost ALIAS tamrel_boost)

if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  find_package(SQLite3 REQUIRED)
  find_package(ZLIB REQUIRED)
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
  pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
  pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
  pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
  pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
  add_library(tamrel::sqlite3 ALIAS SQLite::SQLite3)
  add_library(tamrel::z ALIAS ZLIB::ZLIB)
  add_library(tamrel::systemd ALIAS PkgConfig::SYSTEMD)
  add_library(tamrel::zip ALIAS PkgConfig::LIBZIP)
  add_library(tamrel::qrencode ALIAS PkgConfig::QRENCODE)
  add_library(tamrel::xlsxwriter ALIAS PkgConfig::XLSXWRITER)
  add_library(tamrel::utf8proc ALIAS PkgConfig::UTF8PROC)
  return()
endif()

# Windows: only a cross build from Debian can fetch Debian's sources, and
# only a tree with the tool needs them.
if(NOT CMAKE_HOST_UNIX OR NOT TAMREL_CLASS_TOOL)
  return()
endif()
set(TAMREL_WINDOWS_LIBRARIES_DIR "${PROJECT_SOURCE_DIR}/build/windows-deps" CACHE PATH
  "Where the Windows builds of the libraries are made and kept, one prefix per architecture, for every tree")
set(prefix "${TAMREL_WINDOWS_LIBRARIES_DIR}/${CMAKE_SYSTEM_PROCESSOR}")
set(archives sqlite3 z zip qrencode xlsxwriter utf8proc)
list(TRANSFORM archives PREPEND "${prefix}/lib/lib" OUTPUT_VARIABLE archive_files)
list(TRANSFORM archive_files APPEND ".a")
# Built when a target needs them, not at configure time: a tree that builds
# only the program never waits for them.
add_custom_command(OUTPUT "${prefix}/.complete" ${archive_files}
  COMMAND "${PROJECT_SOURCE_DIR}/cmake/build_windows_libraries" "${TAMREL_WINDOWS_LIBRARIES_DIR}"
          ${CMAKE_SYSTEM_PROCESSOR}
  DEPENDS "${PROJECT_SOURCE_DIR}/cmake/build_windows_libraries" "${CMAKE_TOOLCHAIN_FILE}"
          "${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw.cmake"
  COMMENT "The Windows libraries from Debian's sources (once, into ${prefix})"
  USES_TERMINAL VERBATIM)
add_custom_target(tamrel_windows_libraries DEPENDS "${prefix}/.complete")
# Imported targets must name folders that exist.
file(MAKE_DIRECTORY "${prefix}/include")

foreach(name IN LISTS archives)
  add_library(tamrel_archive_${name} STATIC IMPORTED)
  set_target_properties(tamrel_archive_${name} PROPERTIES
    IMPORTED_LOCATION "${prefix}/lib/lib${name}.a" INTERFACE_INCLUDE_DIRECTORIES "${prefix}/include")
endforeach()
set_target_properties(tamrel_archive_zip PROPERTIES
  INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC INTERFACE_LINK_LIBRARIES "tamrel_archive_z;advapi32")
set_target_properties(tamrel_archive_xlsxwriter PROPERTIES INTERFACE_LINK_LIBRARIES tamrel_archive_z)
set_target_properties(tamrel_archive_utf8proc PROPERTIES INTERFACE_COMPILE_DEFINITIONS UTF8PROC_STATIC)

foreach(name sqlite3 z zip qrencode xlsxwriter utf8proc)
  add_library(tamrel_${name} INTERFACE)
  target_link_libraries(tamrel_${name} INTERFACE tamrel_archive_${name})
  add_dependencies(tamrel_${name} tamrel_windows_libraries)
  add_library(tamrel::${name} ALIAS tamrel_${name})
endforeach()
