set(TAMREL_MINGW_ARCH i686)
include("${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake")
