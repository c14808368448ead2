# cmake -DCACHE=<CMakeCache.txt> -DSOURCE=<source dir> -DEXE=<Tamrel1.exe>
#       -DWORK=<empty folder> -P rebuild_elsewhere.cmake
# Builds the program once more, from scratch, in a folder of another name
# and depth, with the same settings, and requires the same bytes.
cmake_minimum_required(VERSION 3.25)

set(settings "")
foreach(name TAMREL_PASSWORD TAMREL_PASSWORD_MASK CMAKE_TOOLCHAIN_FILE CMAKE_BUILD_TYPE CMAKE_GENERATOR)
  file(STRINGS "${CACHE}" line REGEX "^${name}:[A-Z]+=")
  string(REGEX REPLACE "^${name}:[A-Z]+=" "" value "${line}")
  if(name STREQUAL "CMAKE_GENERATOR")
    set(generator "${value}")
  else()
    list(APPEND settings "-D${name}=${value}")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
set(tree "${WORK}/another/folder")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${tree}" -G "${generator}" ${settings} -DBUILD_TESTING=OFF
  OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
if(status EQUAL 0)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${tree}" --target Tamrel1
    OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the second build failed:\n${log}")
endif()

file(SHA256 "${EXE}" first)
file(SHA256 "${tree}/shell/Tamrel1.exe" second)
file(REMOVE_RECURSE "${WORK}")
if(NOT first STREQUAL second)
  message(FATAL_ERROR "two clean builds differ:\n  ${EXE}: ${first}\n  rebuilt elsewhere: ${second}")
endif()
message(STATUS "two clean builds in different folders are identical: ${first}")
