# The password is a build setting: it is checked here at configure time and
# turned into the combined codes, the only form in which it reaches a source
# file, an object file or the program.

# Sets <out_var> to the mask as a number, or stops with a message that names
# <name>, the value given and what is allowed.
function(tamrel_parse_password_mask name value out_var)
  set(allowed "a byte from 1 to 255, written in decimal (90) or hexadecimal (0x5A)")
  if(NOT value MATCHES "^([0-9]+|0[xX][0-9a-fA-F]+)$")
    message(FATAL_ERROR "${name} is not a number: got '${value}'; allowed is ${allowed}.")
  endif()
  if(value MATCHES "^0[xX]0*([0-9a-fA-F]+)$")
    set(digits "${CMAKE_MATCH_1}")
    string(LENGTH "${digits}" width)
    set(base "0x")
  else()
    string(REGEX REPLACE "^0+([0-9])" "\\1" digits "${value}")
    string(LENGTH "${digits}" width)
    set(base "")
  endif()
  # A long string of digits would overflow math(); it is out of range anyway.
  if(width GREATER 3)
    message(FATAL_ERROR "${name} is out of range: got '${value}'; allowed is ${allowed}.")
  endif()
  math(EXPR mask "${base}${digits}")
  if(mask LESS 1 OR mask GREATER 255)
    message(FATAL_ERROR "${name} is out of range: got '${value}' (${mask}); allowed is ${allowed}.")
  endif()
  set(${out_var} ${mask} PARENT_SCOPE)
endfunction()

# Sets <out_var> to the list of the password's character codes, or stops with
# a message that names <name>, the value given and what is allowed.
function(tamrel_parse_password name value out_var)
  set(allowed "exactly 5 printable ASCII characters other than space (0x21 to 0x7E)")
  string(LENGTH "${value}" length)
  if(NOT length EQUAL 5)
    message(FATAL_ERROR "${name} has the wrong length: got '${value}' (${length} bytes); allowed is ${allowed}.")
  endif()
  set(codes "")
  foreach(i RANGE 4)
    string(SUBSTRING "${value}" ${i} 1 char)
    string(HEX "${char}" hex)
    math(EXPR code "0x${hex}")
    if(code LESS 33 OR code GREATER 126)
      math(EXPR position "${i} + 1")
      message(FATAL_ERROR "${name} has a character outside the range at position ${position} (byte 0x${hex}): got '${value}'; allowed is ${allowed}.")
    endif()
    list(APPEND codes ${code})
  endforeach()
  set(${out_var} ${codes} PARENT_SCOPE)
endfunction()

# Writes <output>, a C++ unit that defines PASSWORD_CODES and PASSWORD_MASK
# from the character codes and the mask that the functions above returned.
function(tamrel_write_password_codes output characters mask)
  set(codes "")
  foreach(code IN LISTS characters)
    math(EXPR combined "${code} ^ ${mask}" OUTPUT_FORMAT HEXADECIMAL)
    list(APPEND codes "${combined}")
  endforeach()
  list(JOIN codes ", " PASSWORD_CODES_INITIALISER)
  math(EXPR PASSWORD_MASK_VALUE "${mask}" OUTPUT_FORMAT HEXADECIMAL)
  configure_file("${TAMREL_PASSWORD_TEMPLATE}" "${output}" @ONLY)
endfunction()

set(TAMREL_PASSWORD_TEMPLATE "${CMAKE_CURRENT_LIST_DIR}/password_codes.cpp.in")
