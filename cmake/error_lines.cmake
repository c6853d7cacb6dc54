# SPDX-License-Identifier: MIT
# Reads tests/error_lines.txt, the source lines that the program's error lines and assertion
# stops name: read_error_lines() sets error_line_NAME to each LINE, and error_line_names to the
# names in order; a line of the table that is not NAME | LINE | ROUTINE | TEXT stops with it.
set(error_lines_table ${CMAKE_CURRENT_LIST_DIR}/../tests/error_lines.txt)
function(read_error_lines)
  file(STRINGS "${error_lines_table}" rows REGEX "^[^#]")
  set(names "")
  foreach(row IN LISTS rows)
    if(NOT row MATCHES "^([a-z_]+) \\| ([0-9]+) \\| ([a-z_]+) \\| (.+)$")
      message(FATAL_ERROR "${error_lines_table}: not NAME | LINE | ROUTINE | TEXT: ${row}")
    endif()
    list(APPEND names ${CMAKE_MATCH_1})
    set(error_line_${CMAKE_MATCH_1} ${CMAKE_MATCH_2} PARENT_SCOPE)
  endforeach()
  set(error_line_names "${names}" PARENT_SCOPE)
endfunction()
