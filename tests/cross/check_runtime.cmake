# SPDX-License-Identifier: MIT
# Shows which C runtime a program was built on, so that no row tests one runtime under another's
# name (`diet g++`, for one, builds against glibc without a word):
#
#   cmake -DPROGRAM=win32_test[.exe] -DRUNTIME=glibc -P check_runtime.cmake
#
# The program must hold the signature of RUNTIME (cmake/runtimes.cmake) and none of the others'.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/needs.cmake)
needs(PROGRAM RUNTIME)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/runtimes.cmake)

set(known "")
foreach(entry IN LISTS runtime_signatures)
  string(REGEX MATCH "^[^=]+" runtime "${entry}")
  list(APPEND known ${runtime})
endforeach()
if(NOT RUNTIME IN_LIST known)
  message(FATAL_ERROR "cmake/runtimes.cmake knows no signature of the runtime ${RUNTIME}")
endif()
runtimes_in("${PROGRAM}" found marks)
if(NOT RUNTIME IN_LIST found)
  message(FATAL_ERROR "${PROGRAM} holds nothing of ${RUNTIME}; it holds the marks of "
                      "\"${found}\": \"${marks}\"")
endif()
list(FIND found ${RUNTIME} index)
list(GET marks ${index} mark)
message("built on ${RUNTIME}: it holds \"${mark}\"")
list(REMOVE_ITEM found ${RUNTIME})
if(found)
  message(FATAL_ERROR "${PROGRAM} is built on ${found} too, not ${RUNTIME} alone: it holds "
                      "\"${marks}\"")
endif()
