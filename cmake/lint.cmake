# SPDX-License-Identifier: MIT
# Static checks as tests: formatting, clang-tidy and cppcheck over the program and its suite.
# Each is skipped, with the reason, where its tool is not installed.
set(lint_sources ${PROJECT_SOURCE_DIR}/tests/win32_test.cpp ${PROJECT_SOURCE_DIR}/tests/cross/widths.cpp
    ${PROJECT_SOURCE_DIR}/tests/cross/narrow.cpp)
file(GLOB suite_sources ${PROJECT_SOURCE_DIR}/tests/suite/*.cpp)
file(GLOB suite_headers ${PROJECT_SOURCE_DIR}/tests/suite/*.h)
list(APPEND lint_sources ${suite_sources})

function(lint_test name tool)
  find_program(${name}_program ${tool})
  if(${name}_program)
    add_test(NAME lint.${name} COMMAND ${${name}_program} ${ARGN}
             WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  else()
    add_skipped(lint.${name} "${tool} is not installed")
  endif()
endfunction()

# The faulty runtime's stand-in is built only in a row that runs the LAVA jobs: formatted alike.
lint_test(format clang-format --dry-run --Werror ${lint_sources} ${suite_headers}
          ${PROJECT_SOURCE_DIR}/tests/lava/faulty_runtime.cpp)
# A test a file, so that the files are checked side by side: one process for them all took a
# minute.
foreach(source IN LISTS lint_sources)
  get_filename_component(stem ${source} NAME_WE)
  lint_test(clang_tidy.${stem} clang-tidy --quiet -p ${CMAKE_BINARY_DIR} ${source})
endforeach()
lint_test(cppcheck cppcheck --enable=warning,style,portability --error-exitcode=1 --std=c++17
          --quiet --library=googletest --library=posix
          --suppressions-list=${PROJECT_SOURCE_DIR}/tests/suite/cppcheck.suppress
          --project=${CMAKE_BINARY_DIR}/compile_commands.json)

# The manual page: nothing for mandoc to warn of, and every source line under 80 bytes.
lint_test(manual mandoc -Tlint -W warning ${PROJECT_SOURCE_DIR}/win32_test.1)
add_test(NAME lint.manual_width
  COMMAND awk "length($0) > 79 { print FILENAME \":\" FNR \": \" length($0) \" bytes\"; wide = 1 } END { exit wide }"
          ${PROJECT_SOURCE_DIR}/win32_test.1)
