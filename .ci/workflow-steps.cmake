# SPDX-License-Identifier: MIT
# Prints, on one line, the configure preset and the build preset of a workflow preset, or,
# without -DWORKFLOW, the name of every workflow preset of CMakePresets.json, a line each (a
# user's own presets, in CMakeUserPresets.json, are not the project's and are left out):
#   cmake [-DWORKFLOW=name] -P .ci/workflow-steps.cmake
cmake_minimum_required(VERSION 3.25)
file(READ ${CMAKE_CURRENT_LIST_DIR}/../CMakePresets.json presets)
string(JSON count LENGTH "${presets}" workflowPresets)
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  string(JSON name GET "${presets}" workflowPresets ${index} name)
  if(NOT DEFINED WORKFLOW)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${name}")
  elseif(name STREQUAL WORKFLOW)
    string(JSON configure GET "${presets}" workflowPresets ${index} steps 0 name)
    string(JSON build GET "${presets}" workflowPresets ${index} steps 1 name)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${configure} ${build}")
    return()
  endif()
endforeach()
if(DEFINED WORKFLOW)
  message(FATAL_ERROR "CMakePresets.json has no workflow preset ${WORKFLOW}")
endif()
