# Writes the header that gives the plug-in's version resource the commit it is built from:
#   PLUGIN_SOURCE_REVISION  "SourceRevision": the commit's 40 hexadecimal digits, "-dirty" after
#                           them when tracked files differ from it, or "unknown";
#   PLUGIN_PRODUCT_VERSION  "ProductVersion": VERSION, "+", the first 12 digits (and "-dirty").
# REVISION, when given, is the revision as it is (scripts/release.sh passes it: a copy of the
# sources without .git still names its commit); otherwise git answers for SOURCE_DIR, when
# SOURCE_DIR is the top of a work tree. The header is rewritten only when its text changes,
# so an unchanged commit compiles nothing again.
#   cmake -DSOURCE_DIR=... -DVERSION=a.b.c.d -DOUTPUT=... [-DREVISION=...] [-DGIT=...] -P SourceRevision.cmake
foreach(var IN ITEMS SOURCE_DIR VERSION OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "SourceRevision.cmake needs -D${var}=...")
  endif()
endforeach()

set(revision "${REVISION}")
if(revision STREQUAL "" AND GIT)
  # The clone may belong to another user than the one who builds.
  set(git ${GIT} -c safe.directory=* -C ${SOURCE_DIR})
  execute_process(COMMAND ${git} rev-parse --show-toplevel OUTPUT_VARIABLE top
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  file(REAL_PATH "${SOURCE_DIR}" source_real)
  if(rc EQUAL 0)
    file(REAL_PATH "${top}" top)
  endif()
  # A copy of the sources inside another repository's tree is not that repository's commit.
  if(rc EQUAL 0 AND top STREQUAL source_real)
    execute_process(COMMAND ${git} rev-parse HEAD OUTPUT_VARIABLE revision
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    execute_process(COMMAND ${git} status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes RESULT_VARIABLE status_rc)
    if(NOT rc EQUAL 0 OR NOT status_rc EQUAL 0)
      set(revision "")
    elseif(NOT changes STREQUAL "")
      string(APPEND revision "-dirty")
    endif()
  endif()
endif()
if(revision STREQUAL "")
  set(revision unknown)
endif()
# (CMake's expressions have no repeat count: the digits' length is checked apart.)
string(REGEX REPLACE "-dirty$" "" digits "${revision}")
string(LENGTH "${digits}" digits_length)
if(NOT revision STREQUAL "unknown" AND NOT (digits MATCHES "^[0-9a-f]+$" AND digits_length EQUAL 40))
  message(FATAL_ERROR "source revision \"${revision}\": not 40 hexadecimal digits, "
                      "with or without -dirty, nor unknown")
endif()
if(revision STREQUAL "unknown")
  set(short unknown)
else()
  string(SUBSTRING "${revision}" 0 12 short)
  if(revision MATCHES "-dirty$")
    string(APPEND short "-dirty")
  endif()
endif()

set(text "// Written by cmake/SourceRevision.cmake at build time.
#define PLUGIN_SOURCE_REVISION \"${revision}\"
#define PLUGIN_PRODUCT_VERSION \"${VERSION}+${short}\"
")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
