# SPDX-License-Identifier: MIT
# The source archive the build makes (CPack's package_source, from BUILD/CPackSourceConfig.cmake)
# holds the files and folders that `git archive` of the last commit holds, and nothing else: no
# build tree, no user's presets, no file that was not committed.  Skipped where the source is no
# git checkout of its own (a release's archive), in git's words.
#
#   cmake -DBUILD=folder -DSOURCE=folder -DWORK=folder -P check_source_archive.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/needs.cmake)
needs(BUILD SOURCE WORK)
execute_process(COMMAND git -C "${SOURCE}" rev-parse --show-toplevel OUTPUT_VARIABLE top
                ERROR_VARIABLE said RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REAL_PATH "${SOURCE}" source)
if(NOT status EQUAL 0)
  message("skipped: ${said}")
  return()
elseif(NOT top STREQUAL source)
  message("skipped: the source is in the checkout of ${top}, not one of its own")
  return()
endif()
execute_process(COMMAND git -C "${SOURCE}" archive --prefix=top/ HEAD COMMAND tar -t
                OUTPUT_VARIABLE committed COMMAND_ERROR_IS_FATAL ANY)
# Made from a clone of the source with what a porter leaves in one: presets of their own, a note
# not added, a build folder of another name.  The clone is made outside the source folder, whose
# build folders the archive leaves out whole.
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND mktemp -d OUTPUT_VARIABLE scratch OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(clone "${scratch}/clone")
execute_process(COMMAND git clone -q "${SOURCE}" "${clone}" COMMAND_ERROR_IS_FATAL ANY)
file(WRITE "${clone}/CMakeUserPresets.json" "{ \"version\": 6 }\n")
file(WRITE "${clone}/notes.txt" "not added\n")
file(WRITE "${clone}/build-mine/CMakeCache.txt" "\n")
# The build's own configuration and scripts, with the clone for the source.
file(READ "${BUILD}/CPackSourceConfig.cmake" config)
file(WRITE "${WORK}/CPackSourceConfig.cmake" "${config}\n"
           "set(CPACK_INSTALLED_DIRECTORIES \"${clone};/\")\n"
           "set(CPACK_WIN32_TEST_SOURCE_DIR \"${clone}\")\n")
execute_process(COMMAND cpack --config "${WORK}/CPackSourceConfig.cmake" -B "${WORK}/made"
                OUTPUT_VARIABLE made ERROR_VARIABLE made RESULT_VARIABLE status)
file(REMOVE_RECURSE "${scratch}")
file(GLOB archive "${WORK}/made/*.tar.gz")
list(LENGTH archive archives)
if(NOT status EQUAL 0 OR NOT archives EQUAL 1)
  message(FATAL_ERROR "cpack made ${archives} source archives (status ${status}):\n${made}")
endif()
execute_process(COMMAND tar -tzf "${archive}" OUTPUT_VARIABLE held COMMAND_ERROR_IS_FATAL ANY)
# Each entry under its top folder TOP, the top folder itself left out.
function(entries listing top result)
  string(REPLACE "\n${top}/" "\n" listing "\n${listing}")
  string(REPLACE "\n" ";" listing "${listing}")
  list(REMOVE_ITEM listing "")
  list(SORT listing)
  set(${result} "${listing}" PARENT_SCOPE)
endfunction()
entries("${committed}" top committed)
cmake_path(GET archive FILENAME top)
string(REGEX REPLACE "\\.tar\\.gz$" "" top "${top}")
entries("${held}" "${top}" held)
set(extra ${held})
list(REMOVE_ITEM extra ${committed})
set(missing ${committed})
list(REMOVE_ITEM missing ${held})
if(extra OR missing)
  list(JOIN extra "\n  " extra)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "the source archive holds, beyond the commit:\n  ${extra}\n"
                      "and lacks, of the commit:\n  ${missing}")
endif()
list(LENGTH held count)
message("the source archive holds the ${count} entries of the last commit, and nothing else")
