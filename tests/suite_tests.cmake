# Registers a test program's GoogleTest tests with ctest a suite at a time
# (KAVRI_TEST_GROUPS=suite, see CMakeLists.txt). Run after each link of the
# program:
#   cmake -D TEST_EXECUTABLE=... -D TEST_PREFIX=raster. -D TEST_LABEL=threaded
#         -D TEST_WORKING_DIR=... -D CTEST_FILE=... -D LISTS_DIR=... -P suite_tests.cmake
# Every test of the program runs, in one process per entry:
# - a test named in test_costs.cmake: an entry of its own under the name
#   per-test registration gives it, with its cost (the long tests still start
#   first and spread over the jobs);
# - the other tests of a suite named in single_thread_tests.cmake (threaded
#   programs only): one entry "<suite>.one_thread_tests", label one_thread;
# - the remaining tests of a suite: one entry "<suite>".
# A typed suite's instances are suites of their own ("NewtonPassesTest/1").
cmake_minimum_required(VERSION 3.20)

set(KAVRI_COLLECT_TEST_LISTS ON)
include(${LISTS_DIR}/test_costs.cmake)
include(${LISTS_DIR}/single_thread_tests.cmake)

execute_process(COMMAND ${TEST_EXECUTABLE} --gtest_list_tests
                WORKING_DIRECTORY ${TEST_WORKING_DIR}
                TIMEOUT 60 RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
endif()

# Bracket arguments: test names hold no "]=]".
set(out "")
function(kavri_add_entry name filter label cost)
  set(line "add_test([=[${name}]=] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n")
  string(APPEND line "set_tests_properties([=[${name}]=] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==] LABELS ${label}")
  if(cost GREATER 0)
    string(APPEND line " COST ${cost}")
  endif()
  string(APPEND line ")\n")
  set(out "${out}${line}" PARENT_SCOPE)
endfunction()

# The suite's entry leaves out the tests that have entries of their own.
macro(kavri_exclude name)
  if(excluded)
    string(APPEND excluded ":${name}")
  else()
    set(excluded "-${name}")
  endif()
endmacro()

# A suite's collected tests become its entries.
macro(kavri_flush_suite)
  if(suite)
    if(rest)
      kavri_add_entry("${TEST_PREFIX}${suite}" "${suite}.*${excluded}" ${TEST_LABEL} 0)
    endif()
    if(one_thread)
      string(REPLACE ";" ":" filter "${one_thread}")
      kavri_add_entry("${TEST_PREFIX}${suite}.one_thread_tests" "${filter}" one_thread 0)
    endif()
  endif()
  set(rest OFF)
  set(one_thread "")
  set(excluded "")
endmacro()

string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(pretty_suite "")
set(type_param "")
kavri_flush_suite()
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( +# TypeParam = (.*))?$")
    kavri_flush_suite()
    set(suite "${CMAKE_MATCH_1}")
    set(type_param "${CMAKE_MATCH_3}")
    string(REGEX REPLACE "/[0-9]+$" "" pretty_suite "${suite}")
  elseif(suite AND line MATCHES "^  ([A-Za-z_][A-Za-z0-9_/]*)( +#.*)?$")
    set(test "${CMAKE_MATCH_1}")
    # The name per-test registration gives the test (GoogleTestAddTests).
    set(pretty "${TEST_PREFIX}${pretty_suite}.${test}")
    if(type_param)
      set(pretty "${pretty}<${type_param}>")
    endif()
    list(FIND kavri_cost_names "${pretty}" at)
    list(FIND kavri_one_thread_tests "${pretty}" alone)
    if(NOT TEST_LABEL STREQUAL "threaded")
      set(alone -1)
    endif()
    if(at GREATER -1)
      list(GET kavri_cost_seconds ${at} cost)
      set(label ${TEST_LABEL})
      if(alone GREATER -1)
        set(label one_thread)
      endif()
      kavri_add_entry("${pretty}" "${suite}.${test}" ${label} ${cost})
      kavri_exclude("${suite}.${test}")
    elseif(alone GREATER -1)
      list(APPEND one_thread "${suite}.${test}")
      kavri_exclude("${suite}.${test}")
    else()
      set(rest ON)
    endif()
  endif()
endforeach()
kavri_flush_suite()

file(WRITE "${CTEST_FILE}" "${out}")
