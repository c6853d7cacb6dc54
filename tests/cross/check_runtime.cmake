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

set(known OFF)
foreach(entry IN LISTS runtime_signatures)
  string(REGEX MATCH "^[^=]+" runtime "${entry}")
  string(REGEX REPLACE "^[^=]+=" "" signature "${entry}")
  file(STRINGS "${PROGRAM}" found REGEX "${signature}" LIMIT_COUNT 1)
  if(runtime STREQUAL RUNTIME)
    set(known ON)
    if(NOT found)
      message(FATAL_ERROR "${PROGRAM} holds nothing of ${RUNTIME} (${signature})")
    endif()
    message("built on ${RUNTIME}: it holds \"${found}\"")
  elseif(found)
    message(FATAL_ERROR "${PROGRAM} is built on ${runtime}, not ${RUNTIME}: it holds \"${found}\"")
  endif()
endforeach()
if(NOT known)
  message(FATAL_ERROR "cmake/runtimes.cmake knows no signature of the runtime ${RUNTIME}")
endif()
