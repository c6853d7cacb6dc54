# SPDX-License-Identifier: MIT
# For the scripts run with `cmake -P`: stops the script unless the one changelog.gz under FOLDER
# holds the text of EXPECTED, a file of the source; WHAT names what was installed or unpacked.
function(expect_changelog folder expected what)
  file(GLOB_RECURSE changelog "${folder}/*/changelog.gz")
  execute_process(COMMAND gzip -dc "${changelog}" OUTPUT_VARIABLE held COMMAND_ERROR_IS_FATAL ANY)
  file(READ "${expected}" text)
  if(NOT held STREQUAL text)
    message(FATAL_ERROR "${what} holds a changelog.gz that is not ${expected}")
  endif()
endfunction()
