# GoogleTest. The native tree links Debian's prebuilt libraries (libgtest-dev, libgmock-dev):
# the framework is not what the sanitizers check, and building it under them cost most of a
# fresh native build. The cross tree builds it from Debian's sources for Windows.
if(WIN32)
  set(PROJECT_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest source tree")
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${PROJECT_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest 1.12 CONFIG REQUIRED)
endif()

# project_windows_test(<name>)
# A test that runs Windows programs holds one lane while it runs (cmake/wine-run.sh.in): a
# prefix and a folder of programs of its own, so tests in different lanes share no Wine server
# (registry, Global\ names, pipes, windows) and no file beside the programs. CTest hands the
# lanes out from the resource file that scripts/test.sh writes (ctest --resource-spec-file);
# without one, run such tests one at a time (plain ctest does).
function(project_windows_test name)
  set_tests_properties(${name} PROPERTIES RESOURCE_GROUPS "lanes:1")
endfunction()

# project_add_gtest(<name> SOURCES <files...> [LIBS <libs...>] [DEPENDS <targets...>]
#                   [ARGS <arguments...>] [THREAD_NAME_CODE_ENTRY])
# One CTest entry per test program: under Wine each process start costs more than its tests.
# ARGS go to the program after the house options (a --gtest_filter for part of it).
# Windows tests each hold a lane (project_windows_test).
# THREAD_NAME_CODE_ENTRY: the program's tests of the thread-name code (".../ThreadNameCode",
# tests/support/raised_code_sets.h) run as a second entry, <name>_thread_name_code, which CTest
# reports as skipped where they skip themselves (under Wine, where no guard sees the code). They
# skip all together or not at all, so a skip never hides a failure of theirs.
function(project_add_gtest name)
  cmake_parse_arguments(ARG "THREAD_NAME_CODE_ENTRY" "" "SOURCES;LIBS;DEPENDS;ARGS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(WIN32)
    # GoogleTest's main, with every thread started before the process ends (Wine 8 faults
    # when it ends one that is still starting: tests/support/windows_test_main.cpp).
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock windows_test_main)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
  set(entries ${name})
  set(filter "")
  if(ARG_THREAD_NAME_CODE_ENTRY)
    set(filter --gtest_filter=-*/ThreadNameCode)
  endif()
  if(ARG_ARGS)
    set(filter ${ARG_ARGS})  # a filter of its own takes the place of the one above
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no ${filter}
           WORKING_DIRECTORY $<TARGET_FILE_DIR:${name}>)
  if(ARG_THREAD_NAME_CODE_ENTRY)
    add_test(NAME ${name}_thread_name_code
             COMMAND ${name} --gtest_color=no --gtest_filter=*/ThreadNameCode
             WORKING_DIRECTORY $<TARGET_FILE_DIR:${name}>)
    set_tests_properties(${name}_thread_name_code PROPERTIES
                         SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
    list(APPEND entries ${name}_thread_name_code)
  endif()
  foreach(entry ${entries})
    if(WIN32)
      set_tests_properties(${entry} PROPERTIES TIMEOUT 600)
      project_windows_test(${entry})
    else()
      set_tests_properties(${entry} PROPERTIES TIMEOUT 300)
    endif()
  endforeach()
endfunction()

# project_add_wine32_test(<name> <target> [args...])
# Runs an existing Windows test program once more, in the 32-bit prefix (PROJECT_WINE32_RUNNER,
# made on first use, one per lane), where a 32-bit process is not under WOW64.
function(project_add_wine32_test name target)
  if(NOT WIN32)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${PROJECT_WINE32_RUNNER} --print-exit-status
                                 $<TARGET_FILE:${target}> ${ARGN}
           WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  project_windows_test(${name})
endfunction()

# project_test_folder()
# Called first in a folder of tests: every test the folder registers carries the folder's name
# as a CTest label (`ctest -L core_log` runs the logging library's tests), beside any label of
# its own (long). The labels are set when the folder's file ends, a return() included.
function(project_test_folder)
  cmake_language(DEFER CALL _project_label_folder_tests)
endfunction()
function(_project_label_folder_tests)
  get_filename_component(label ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  get_property(tests DIRECTORY PROPERTY TESTS)
  if(tests)
    set_property(TEST ${tests} APPEND PROPERTY LABELS ${label})
  endif()
endfunction()
