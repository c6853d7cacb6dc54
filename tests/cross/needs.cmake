# SPDX-License-Identifier: MIT
# For the scripts run with `cmake -P`: stops the script that calls needs() unless each variable
# it names was given with -D.
function(needs)
  get_filename_component(script "${CMAKE_CURRENT_LIST_FILE}" NAME)
  foreach(variable IN LISTS ARGN)
    if(NOT DEFINED ${variable})
      message(FATAL_ERROR "${script} needs -D${variable}=...")
    endif()
  endforeach()
endfunction()
