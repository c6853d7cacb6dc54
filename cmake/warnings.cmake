# SPDX-License-Identifier: MIT
# The warning flags of a compiler, by what CMake calls it: warnings_for(VARIABLE ID FRONTEND
# DEVELOPER) sets VARIABLE to the flags for the compiler ID (CMAKE_CXX_COMPILER_ID) whose driver
# takes the options of FRONTEND (CMAKE_CXX_COMPILER_FRONTEND_VARIANT: GNU, MSVC, or empty where
# CMake does not say), as errors where DEVELOPER is true.  GCC's and Clang's own (Apple's Clang
# too) take GCC's options; Microsoft's cl and clang-cl take Microsoft's, where -Wall means every
# warning there is (clang-cl's -Weverything), so they get /W4.  Another compiler gets none: its
# warnings are its own, and a new one must not fail a build.
function(warnings_for variable id frontend developer)
  if(id STREQUAL "MSVC" OR frontend STREQUAL "MSVC")
    set(flags /W4)
    # cl warns of an attribute it does not know (C5030): the program's for GCC's and Clang's
    # format checks.
    if(id STREQUAL "MSVC")
      list(APPEND flags /wd5030)
    endif()
    set(as_errors /WX)
  elseif(id MATCHES "^(GNU|Clang|AppleClang)$")
    set(flags -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wformat=2)
    set(as_errors -Werror)
  else()
    set(flags "")
    set(as_errors "")
  endif()
  if(developer)
    list(APPEND flags ${as_errors})
  endif()
  set(${variable} "${flags}" PARENT_SCOPE)
endfunction()
