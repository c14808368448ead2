# cmake -DEXE=<file.exe> -DOBJDUMP=<objdump> -DARCH=<x64|x86> [-DKIND=program|console|server]
#       -P check_executable.cmake
# What a clean Windows needs of an executable, read off the built file: its
# subsystem, no DLL but the system's own, ASLR and DEP, no time stamp; and
# of the program (KIND program, the default) the verdict texts in
# Windows-1251, the manifest (with its code page) and the version resource. KIND server is the
# console tool with the class server in it.
cmake_minimum_required(VERSION 3.25)

set(failures "")
macro(fail text)
  list(APPEND failures "${text}")
endmacro()

execute_process(COMMAND "${OBJDUMP}" -p "${EXE}" OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${EXE} failed")
endif()

if(NOT DEFINED KIND)
  set(KIND program)
endif()
if(KIND STREQUAL "program")
  set(subsystem 2 "GUI")
  set(allowed KERNEL32.dll USER32.dll GDI32.dll msvcrt.dll)
else()
  set(subsystem 3 "console")
  # bcrypt.dll: SHA-256, in every Windows since Vista.
  set(allowed KERNEL32.dll msvcrt.dll bcrypt.dll)
endif()
if(KIND STREQUAL "server")
  # Winsock and its extensions for the server's sockets; ADVAPI32 for
  # libzip's random names; IPHLPAPI (in every Windows since 2000) for this
  # machine's addresses in the classroom network.
  list(APPEND allowed WS2_32.dll MSWSOCK.dll ADVAPI32.dll IPHLPAPI.dll)
endif()
list(GET subsystem 0 subsystem_number)
list(GET subsystem 1 subsystem_name)
if(NOT headers MATCHES "Subsystem[\t ]+0000000${subsystem_number}")
  fail("not a Windows ${subsystem_name} program (subsystem ${subsystem_number})")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
if(NOT imports)
  fail("no imported DLL found")
endif()
foreach(line IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(TOLOWER "${dll}" dll_lower)
  set(known FALSE)
  foreach(system_dll IN LISTS allowed)
    string(TOLOWER "${system_dll}" system_lower)
    if(dll_lower STREQUAL system_lower)
      set(known TRUE)
    endif()
  endforeach()
  if(NOT known)
    fail("imports ${dll}, which a clean Windows may lack")
  endif()
endforeach()

string(REGEX MATCH "DllCharacteristics[\t ]+([0-9a-fA-F]+)" _ "${headers}")
set(characteristics_hex "${CMAKE_MATCH_1}")
math(EXPR characteristics "0x${characteristics_hex}")
math(EXPR dynamic_base "${characteristics} & 0x40")
math(EXPR nx_compat "${characteristics} & 0x100")
math(EXPR high_entropy "${characteristics} & 0x20")
if(NOT dynamic_base)
  fail("ASLR (DYNAMIC_BASE) is off")
endif()
if(NOT nx_compat)
  fail("DEP (NX_COMPAT) is off")
endif()
if(ARCH STREQUAL "x64" AND NOT high_entropy)
  fail("high-entropy ASLR (HIGH_ENTROPY_VA) is off")
endif()
string(REGEX MATCH "Time/Date[\t ]+([^\n]+)" _ "${headers}")
if(NOT CMAKE_MATCH_1 MATCHES "1970")
  fail("the header holds a time stamp: ${CMAKE_MATCH_1}")
endif()

file(READ "${EXE}" bytes HEX)
# Byte strings that must be in the file, in hexadecimal.
set(expected "")
if(KIND STREQUAL "program")
  list(APPEND expected
  # "ПОБЕДА! Можете сдавать РАБОТУ!" in Windows-1251
  "success text|cfcec1c5c4c02120cceee6e5f2e520f1e4e0e2e0f2fc20d0c0c1ced2d32100"
  # "УДАЧА!"
  "success caption|d3c4c0d7c02100"
  # "НЕУДАЧА (попробуйте еще раз)!"
  "failure text|cdc5d3c4c0d7c02028efeeeff0eee1f3e9f2e520e5f9e520f0e0e7292100"
  "failure caption|4552524f5200"
  "out-of-space text|4564697420636f6e74726f6c206f7574206f662073706163652e00"
  # The manifest's request to run as invoker.
  "manifest|6173496e766f6b6572"
  # The manifest's request for the Russian code page: ">ru-RU</activeCodePage>".
  "manifest's code page|3e72752d52553c2f616374697665436f6465506167653e"
  # "ProductName" and "Tamrel1" in UTF-16, as the version resource holds them.
  "version resource's ProductName|500072006f0064007500630074004e0061006d006500"
  "version resource's Tamrel1|540061006d00720065006c003100")
endif()
if(KIND STREQUAL "server")
  # "Serve a class set", the serve command's help.
  list(APPEND expected "serve command|5365727665206120636c61737320736574")
endif()
foreach(entry IN LISTS expected)
  string(REGEX MATCH "^([^|]*)[|](.*)$" _ "${entry}")
  set(what "${CMAKE_MATCH_1}")
  string(REPLACE " " "" pattern "${CMAKE_MATCH_2}")
  string(FIND "${bytes}" "${pattern}" at)
  if(at LESS 0)
    fail("the ${what} is not in the file")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${EXE}:\n  ${text}")
endif()
string(REPLACE "DLL Name: " "" import_list "${imports}")
list(JOIN import_list ", " import_list)
message(STATUS "${EXE}: ${subsystem_name} subsystem; imports ${import_list}; DllCharacteristics 0x${characteristics_hex}")
