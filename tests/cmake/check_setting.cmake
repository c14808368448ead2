# cmake -DNAME=<TAMREL_PASSWORD|TAMREL_PASSWORD_MASK> -DVALUE=<value> -P check_setting.cmake
# Checks one value of a password setting as configuring does, and prints what
# it becomes.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/TamrelPassword.cmake")
if(NAME STREQUAL "TAMREL_PASSWORD")
  tamrel_parse_password(${NAME} "${VALUE}" result)
else()
  tamrel_parse_password_mask(${NAME} "${VALUE}" result)
endif()
message(STATUS "accepted: ${result}")
