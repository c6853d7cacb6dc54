# SPDX-License-Identifier: MIT
# A setting the build cannot take stops the configure step in words of the project's, naming
# the setting, never in CMake's own words of a step further on:
#
#   cmake -DSOURCE=project -DWORK=folder -P check_configure_refusals.cmake
#
# Each row of the table below: the option given, and the words the configure output must hold.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/needs.cmake)
needs(SOURCE WORK)
set(rows
    "-DWIN32_TEST_INSTALL_LICENSEDIR=|WIN32_TEST_INSTALL_LICENSEDIR is empty: it is the folder the licence is installed in")
set(failures "")
set(number 0)
foreach(row IN LISTS rows)
  math(EXPR number "${number} + 1")
  string(FIND "${row}" "|" bar)
  string(SUBSTRING "${row}" 0 ${bar} option)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${row}" ${after} -1 words)
  set(build "${WORK}/${number}")
  file(REMOVE_RECURSE "${build}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${build}" -DBUILD_TESTING=OFF
                          -DWIN32_TEST_WINDOWS=OFF "${option}"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  string(REGEX REPLACE "[ \n]+" " " said "${err}")
  string(FIND "${said}" "${words}" at)
  if(status EQUAL 0 OR at LESS 0)
    list(APPEND failures "${option}: status ${status}, and the words \"${words}\" are not in:\n${err}")
  else()
    message("refused in its words: ${option}")
  endif()
  file(REMOVE_RECURSE "${build}")
endforeach()
if(failures)
  list(JOIN failures "\n" failures)
  message(FATAL_ERROR "${failures}")
endif()
