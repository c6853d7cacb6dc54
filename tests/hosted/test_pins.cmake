# SPDX-License-Identifier: MIT
# check_pins.cmake on workflows made to hold each kind of pin, against a table of its own:
#   cmake -DWORK=folder -P test_pins.cmake
# Each case is one workflow's `uses:` line, whether the check passes it, and what it says.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED WORK)
  message(FATAL_ERROR "test_pins.cmake needs -DWORK=...")
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/least.txt"
     "# a table of the check's own\n"
     "actions/checkout | 4 | 2027-01-03 | a source\n"
     "owner/tool | 2 | 2027-01-03 | another source\n")

# case | the `uses:` line | passes (0) or fails (1) | what the check says
set(cases
    "least_major|- uses: actions/checkout@v4|0|1 pins, each at least"
    "later_major|- uses: actions/checkout@v5|0|1 pins, each at least"
    "full_version|  uses: actions/checkout@v4.1.7  # the release|0|1 pins, each at least"
    "quoted|- uses: \"owner/tool@v2\"|0|1 pins, each at least"
    "action_in_a_folder|- uses: owner/tool/sub/folder@v3|0|1 pins, each at least"
    "local_action|- uses: ./.github/actions/own|0|0 pins, each at least"
    "container|- uses: docker://alpine:3|0|0 pins, each at least"
    "older_major|- uses: actions/checkout@v3|1|actions/checkout@v3: GitHub runs actions/checkout from v4 on"
    "older_in_a_folder|- uses: owner/tool/sub@v1|1|owner/tool/sub@v1: GitHub runs owner/tool from v2 on"
    "unknown_action|- uses: someone/else@v9|1|someone/else@v9: someone/else has no line in"
    "branch|- uses: actions/checkout@main|1|actions/checkout@main: not a major version"
    "no_version|- uses: actions/checkout|1|actions/checkout names no version")
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(POP_FRONT fields name line expected_status expected_words)
  file(MAKE_DIRECTORY "${WORK}/${name}")
  file(WRITE "${WORK}/${name}/workflow.yml" "jobs:\n  job:\n    steps:\n      ${line}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DWORKFLOWS=${WORK}/${name} -DLEAST=${WORK}/least.txt
                          -P ${CMAKE_CURRENT_LIST_DIR}/check_pins.cmake
                  OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE status)
  set(passed 0)
  if(NOT status EQUAL 0)
    set(passed 1)
  endif()
  string(REPLACE "\n" " " said "${said}")
  string(REGEX REPLACE " +" " " said "${said}")
  string(FIND "${said}" "${expected_words}" found)
  if(NOT passed EQUAL expected_status OR found LESS 0)
    list(APPEND failures "${name}: status ${status}, said: ${said}")
  else()
    message("passed: ${name}")
  endif()
endforeach()
# A table's line that is not ACTION | LEAST MAJOR | RECORDED | SOURCE is refused, not skipped.
file(WRITE "${WORK}/bad.txt" "actions/checkout | four | 2027-01-03 | a source\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DWORKFLOWS=${WORK}/least_major -DLEAST=${WORK}/bad.txt
                        -P ${CMAKE_CURRENT_LIST_DIR}/check_pins.cmake
                OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE status)
string(REGEX REPLACE "[ \n]+" " " said "${said}")
if(status EQUAL 0 OR NOT said MATCHES "a line that is not ACTION")
  list(APPEND failures "bad_table: status ${status}, said: ${said}")
else()
  message("passed: bad_table")
endif()
if(failures)
  list(JOIN failures "\n" failures)
  message(FATAL_ERROR "${failures}")
endif()
