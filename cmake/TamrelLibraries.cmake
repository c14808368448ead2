# The libraries of the teacher's tool and the class server, under one set of
# names on every system: tamrel::sqlite3, tamrel::zip, tamrel::qrencode,
# tamrel::xlsxwriter and tamrel::boost (header-only). On Linux they are
# Debian's packages.
if(WIN32)
  # Cross builds for Windows get them from Debian's source packages, built
  # for the mingw host; until a tree has them, the tool goes without.
  return()
endif()

find_package(PkgConfig REQUIRED)
find_package(SQLite3 REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
add_library(tamrel::sqlite3 ALIAS SQLite::SQLite3)
add_library(tamrel::zip ALIAS PkgConfig::LIBZIP)
add_library(tamrel::qrencode ALIAS PkgConfig::QRENCODE)
add_library(tamrel::xlsxwriter ALIAS PkgConfig::XLSXWRITER)

find_path(TAMREL_BOOST_INCLUDE boost/beast.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
  DOC "Boost's headers (Debian package libboost1.81-dev)")
if(NOT TAMREL_BOOST_INCLUDE)
  message(FATAL_ERROR "Boost.Beast not found: apt-get install libboost1.81-dev")
endif()
# Reached through a folder of its own, never as /usr/include, which the
# compiler already searches (and a cross compiler must not).
set(boost_include "${CMAKE_BINARY_DIR}/boost-include")
file(MAKE_DIRECTORY "${boost_include}")
file(CREATE_LINK "${TAMREL_BOOST_INCLUDE}/boost" "${boost_include}/boost" SYMBOLIC)
add_library(tamrel_boost INTERFACE)
target_include_directories(tamrel_boost SYSTEM INTERFACE "${boost_include}")
target_compile_definitions(tamrel_boost INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_URL_NO_LIB)
add_library(tamrel::boost ALIAS tamrel_boost)
