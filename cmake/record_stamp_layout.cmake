# Run after Tamrel1.exe is linked: records where its password codes and mask
# lie in the file (Tamrel1.stamp beside it), so that tamrel-class can make
# variants from it without a compiler. The linker's map gives the symbols'
# addresses, objdump the sections that hold them.
# -DPROGRAM=... -DMAP=... -DOBJDUMP=... -DOUTPUT=... -DVERSION=... -DARCH=...
# -DCODES=... (the expected bytes of the codes, as hex) -DMASK=...

function(address_of symbol out_var)
  file(STRINGS "${MAP}" lines REGEX "^ +0x[0-9a-f]+ +_?${symbol}$")
  list(LENGTH lines found)
  if(NOT found EQUAL 1)
    message(FATAL_ERROR "${MAP}: ${symbol} is listed ${found} times, not once")
  endif()
  string(REGEX MATCH "0x[0-9a-f]+" address "${lines}")
  set(${out_var} ${address} PARENT_SCOPE)
endfunction()

execute_process(COMMAND "${OBJDUMP}" -h "${PROGRAM}" OUTPUT_VARIABLE sections RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} -h ${PROGRAM} failed")
endif()
string(REPLACE "\n" ";" section_lines "${sections}")

# File offset of an address: the section that holds it, by its VMA, size and
# file offset ("Idx Name Size VMA LMA File-off Algn").
function(offset_of address out_var)
  foreach(line IN LISTS section_lines)
    if(line MATCHES "^ *[0-9]+ +[^ ]+ +([0-9a-f]+) +([0-9a-f]+) +[0-9a-f]+ +([0-9a-f]+) ")
      math(EXPR start "0x${CMAKE_MATCH_2}")
      math(EXPR end "0x${CMAKE_MATCH_2} + 0x${CMAKE_MATCH_1}")
      math(EXPR file_offset "0x${CMAKE_MATCH_3}")
      math(EXPR value "${address}")
      if(value GREATER_EQUAL start AND value LESS end)
        math(EXPR offset "${value} - ${start} + ${file_offset}")
        set(${out_var} ${offset} PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  message(FATAL_ERROR "${PROGRAM}: no section holds ${address}")
endfunction()

address_of(PASSWORD_CODES codes_address)
address_of(PASSWORD_MASK mask_address)
offset_of(${codes_address} codes_offset)
offset_of(${mask_address} mask_offset)

file(READ "${PROGRAM}" found_codes OFFSET ${codes_offset} LIMIT 20 HEX)
file(READ "${PROGRAM}" found_mask OFFSET ${mask_offset} LIMIT 1 HEX)
math(EXPR found_mask "0x${found_mask}")
if(NOT found_codes STREQUAL CODES OR NOT found_mask EQUAL MASK)
  message(FATAL_ERROR "${PROGRAM}: the codes (${found_codes}) or the mask (${found_mask}) at their place are not "
                      "those built in (${CODES}, ${MASK})")
endif()
# The codes must be found exactly once, or a stamper could not tell their place.
file(READ "${PROGRAM}" whole HEX)
string(REGEX MATCHALL "${CODES}" matches "${whole}")
list(LENGTH matches found)
if(NOT found EQUAL 1)
  message(FATAL_ERROR "${PROGRAM}: the codes occur ${found} times in the file, not once")
endif()

# The optional header's CheckSum, which the linker fills in: 64 bytes into
# the optional header, after the 4-byte signature and the 20-byte file header.
file(READ "${PROGRAM}" pe_offset OFFSET 60 LIMIT 4 HEX)
string(REGEX REPLACE "^(..)(..)(..)(..)$" "\\4\\3\\2\\1" pe_offset "${pe_offset}")
math(EXPR checksum_offset "0x${pe_offset} + 4 + 20 + 64")

file(SIZE "${PROGRAM}" size)
file(SHA256 "${PROGRAM}" sha256)
file(WRITE "${OUTPUT}" "tamrel1-stamp 1
version ${VERSION}
arch ${ARCH}
size ${size}
sha256 ${sha256}
codes ${codes_offset}
mask ${mask_offset}
checksum ${checksum_offset}
")
