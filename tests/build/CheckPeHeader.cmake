# Fails when BINARY, a DLL of the plug-in, lacks what every build of it must have:
# - ASLR and DEP: DllCharacteristics with DYNAMIC_BASE (0x40) and NX_COMPAT (0x100);
# - zero time stamps in the PE header and the export directory (the link inserts none: the
#   bytes are reproducible);
# - stack canaries: the runtime's ___stack_chk_fail and ___stack_chk_guard are linked in, which
#   only happens when compiled code refers to them;
# - the version resource of the project's version VERSION (a.b.c.d) in FILEVERSION,
#   PRODUCTVERSION and the "FileVersion" string; the commit in the "SourceRevision" string (40
#   hexadecimal digits, "-dirty" after them for a tree with uncommitted changes, or "unknown"),
#   SOURCE_REVISION itself when given, and "ProductVersion" VERSION+ its first 12 digits (with
#   its -dirty) or VERSION+unknown.
# With DEBUG_FILE (the shipped DLL): no .debug_* section, no symbol table (the canaries are
# looked up in DEBUG_FILE's), and a .gnu_debuglink section that names DEBUG_FILE.
#   cmake -DOBJDUMP=... -DWINDRES=... -DBINARY=... -DVERSION=... [-DDEBUG_FILE=...]
#         [-DSOURCE_REVISION=...] -P CheckPeHeader.cmake
foreach(var IN ITEMS OBJDUMP WINDRES BINARY VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckPeHeader.cmake needs -D${var}=...")
  endif()
endforeach()

set(failures "")
macro(fail text)
  list(APPEND failures "${text}")
endmacro()

execute_process(COMMAND ${OBJDUMP} -p -h -t ${BINARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${BINARY}")
endif()

# The optional header's flags, as objdump prints them: "DllCharacteristics\t00000140".
if(NOT dump MATCHES "DllCharacteristics[ \t]+([0-9a-fA-F]+)")
  message(FATAL_ERROR "${BINARY}: objdump shows no DllCharacteristics")
endif()
set(characteristics_text ${CMAKE_MATCH_1})
math(EXPR characteristics "0x${characteristics_text}")
math(EXPR dynamic_base "${characteristics} & 0x40")
math(EXPR nx_compat "${characteristics} & 0x100")
if(dynamic_base EQUAL 0)
  fail("DllCharacteristics 0x${characteristics_text} lacks DYNAMIC_BASE (0x40): no ASLR")
endif()
if(nx_compat EQUAL 0)
  fail("DllCharacteristics 0x${characteristics_text} lacks NX_COMPAT (0x100): no DEP")
endif()

# The file header's time stamp: objdump prints 0 as the epoch.
if(NOT dump MATCHES "\nTime/Date[ \t]+([^\n]+)")
  message(FATAL_ERROR "${BINARY}: objdump shows no Time/Date")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL "Thu Jan  1 00:00:00 1970")
  fail("the PE header carries the time stamp ${CMAKE_MATCH_1}, not 0")
endif()
# The export directory's own time stamp, which the link writes too (and objcopy keeps).
if(NOT dump MATCHES "\nTime/Date stamp[ \t]+([0-9a-fA-F]+)\n")
  message(FATAL_ERROR "${BINARY}: objdump shows no export directory")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL "0")
  fail("the export directory carries the time stamp 0x${CMAKE_MATCH_1}, not 0")
endif()

# The COFF symbol table: the DLL's own, or for the shipped DLL, which has none, the debug
# file's (the same link's symbols: the debug link's CRC ties the two files together).
get_filename_component(binary_folder ${BINARY} DIRECTORY)
if(DEFINED DEBUG_FILE)
  if(NOT dump MATCHES "SYMBOL TABLE:\nno symbols")
    fail("the shipped DLL keeps a symbol table")
  endif()
  # The debug file lies beside the DLL, as the debug link finds it.
  get_filename_component(debug_path ${DEBUG_FILE} ABSOLUTE BASE_DIR ${binary_folder})
  execute_process(COMMAND ${OBJDUMP} -t ${debug_path} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${debug_path}")
  endif()
else()
  set(symbols "${dump}")
endif()
foreach(symbol IN ITEMS ___stack_chk_fail ___stack_chk_guard)
  if(NOT symbols MATCHES "\\(nx [0-9]+\\) 0x[0-9a-f]+ ${symbol}\n")
    fail("no ${symbol} in the symbol table: built without the stack protector")
  endif()
endforeach()

string(REGEX MATCHALL "\n +[0-9]+ \\.debug_[a-z_]+" debug_sections "${dump}")
if(DEFINED DEBUG_FILE)
  if(debug_sections)
    string(REGEX REPLACE "\n +[0-9]+ " "" debug_sections "${debug_sections}")
    list(JOIN debug_sections " " debug_sections)
    fail("the shipped DLL keeps debug sections: ${debug_sections}")
  endif()
  # .gnu_debuglink: the debug file's name, NUL-padded to 4 bytes, then its CRC-32.
  execute_process(COMMAND ${OBJDUMP} -s -j .gnu_debuglink ${BINARY}
                  OUTPUT_VARIABLE link_dump ERROR_VARIABLE link_error RESULT_VARIABLE rc)
  string(REGEX MATCHALL "\n [0-9a-f]+ (([0-9a-f]+ ?)+)" rows "${link_dump}")
  set(hex "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "\n [0-9a-f]+ (([0-9a-f]+ ?)+).*" "\\1" row "${row}")
    string(REPLACE " " "" row "${row}")
    string(APPEND hex "${row}")
  endforeach()
  string(HEX "${DEBUG_FILE}" expected_hex)
  if(NOT rc EQUAL 0 OR hex STREQUAL "")
    fail("no .gnu_debuglink section: the DLL names no debug file")
  elseif(NOT hex MATCHES "^${expected_hex}00")
    fail("the .gnu_debuglink section (${hex}) does not name ${DEBUG_FILE}")
  endif()
elseif(NOT debug_sections)
  fail("the test tree's DLL has no debug sections")
endif()

# The version resource, as windres reads it back from the DLL.
execute_process(COMMAND ${WINDRES} -i ${BINARY} -O rc OUTPUT_VARIABLE resource RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  fail("windres could not read the resources")
endif()
string(REPLACE "." ", " version_commas "${VERSION}")
foreach(line IN ITEMS "\n FILEVERSION ${version_commas}\n" "\n PRODUCTVERSION ${version_commas}\n"
                      "\n      VALUE \"FileVersion\", \"${VERSION}\"\n")
  string(FIND "${resource}" "${line}" at)
  if(at EQUAL -1)
    string(STRIP "${line}" line)
    fail("the version resource lacks: ${line}")
  endif()
endforeach()

# The commit: "SourceRevision", and "ProductVersion" made of the version and its short form.
set(revision "")
if(resource MATCHES "\n      VALUE \"SourceRevision\", \"([^\"]*)\"\n")
  set(revision "${CMAKE_MATCH_1}")
endif()
string(REGEX REPLACE "-dirty$" "" revision_digits "${revision}")
string(LENGTH "${revision_digits}" revision_length)
if(revision STREQUAL "unknown")
  set(short unknown)
elseif(revision_digits MATCHES "^[0-9a-f]+$" AND revision_length EQUAL 40)
  string(SUBSTRING "${revision}" 0 12 short)
  if(revision MATCHES "-dirty$")
    string(APPEND short "-dirty")
  endif()
else()
  fail("the version resource's SourceRevision is \"${revision}\", not a commit")
  set(short "${revision}")
endif()
if(DEFINED SOURCE_REVISION AND NOT revision STREQUAL SOURCE_REVISION)
  fail("the version resource's SourceRevision is \"${revision}\", not ${SOURCE_REVISION}")
endif()
string(FIND "${resource}" "\n      VALUE \"ProductVersion\", \"${VERSION}+${short}\"\n" at)
if(at EQUAL -1)
  fail("the version resource lacks: VALUE \"ProductVersion\", \"${VERSION}+${short}\"")
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${BINARY}:\n  ${text}")
endif()
message(STATUS "${BINARY}: DllCharacteristics 0x${characteristics_text}, time stamp 0, "
               "stack protector, version ${VERSION}, source revision ${revision}")
