# SPDX-License-Identifier: MIT
# The warning flags that cmake/warnings.cmake gives each compiler, as CMake names it, where this
# machine has none of most of them (cmake -P check_warning_flags.cmake): Microsoft's options for
# a driver that takes them, GCC's for GCC, Clang and Apple's Clang, none for any other; as
# errors in a developer's build alone.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/warnings.cmake)

set(gcc_flags "-Wall,-Wextra,-Wpedantic,-Wconversion,-Wsign-conversion,-Wshadow,-Wformat=2")
# id, frontend (- for none), developer, the flags expected, separated by commas (- for none)
set(cases
    "GNU|-|ON|${gcc_flags},-Werror"
    "GNU|-|OFF|${gcc_flags}"
    "Clang|GNU|ON|${gcc_flags},-Werror"
    "AppleClang|GNU|ON|${gcc_flags},-Werror"
    "AppleClang|-|OFF|${gcc_flags}"
    "Clang|MSVC|ON|/W4,/WX"
    "Clang|MSVC|OFF|/W4"
    "MSVC|-|ON|/W4,/wd5030,/WX"
    "MSVC|MSVC|OFF|/W4,/wd5030"
    "IntelLLVM|GNU|ON|-")
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(POP_FRONT fields id frontend developer expected)
  string(REPLACE "," ";" expected "${expected}")
  if(frontend STREQUAL "-")
    set(frontend "")
  endif()
  if(expected STREQUAL "-")
    set(expected "")
  endif()
  warnings_for(flags "${id}" "${frontend}" ${developer})
  message("${id}, frontend \"${frontend}\", developer ${developer}: ${flags}")
  if(NOT flags STREQUAL expected)
    list(APPEND failures "${id} (frontend \"${frontend}\", developer ${developer}) gets \"${flags}\", not \"${expected}\"")
  endif()
endforeach()
if(failures)
  list(JOIN failures "\n" failures)
  message(FATAL_ERROR "${failures}")
endif()
