# SPDX-License-Identifier: MIT
# The marks each C runtime leaves in a program built on it, `NAME=REGEX`: a string that a
# program built on that runtime holds and a program built on any other does not.  The configure
# step tells a toolchain's runtime by them, and each build's runtime test holds its program to
# its own.
# glibc's symbol versions; musl's own form of the assertion message; the symbol that dietlibc's
# reference note asks for; the DLL that each Windows runtime is imported from (UCRT through its
# api-ms-win-crt sets, as Microsoft's and MinGW's import libraries have it, or straight from
# ucrtbase.dll, as Wine's has it).
set(runtime_signatures
    "glibc=GLIBC_(PRIVATE|2\\.[0-9]+)"
    "musl=Assertion failed: %s \\(%s: %s: %d\\)"
    "dietlibc=__you_tried_to_link_a_dietlibc_object_against_glibc"
    "msvcrt=^msvcrt\\.dll$"
    "ucrt=^(api-ms-win-crt-stdio-l1-1-0|ucrtbase)\\.dll$")

# The runtimes whose marks the file `program` holds, and each mark as found there, in two lists.
function(runtimes_in program runtimes_variable marks_variable)
  set(runtimes "")
  set(marks "")
  foreach(entry IN LISTS runtime_signatures)
    string(REGEX MATCH "^[^=]+" runtime "${entry}")
    string(REGEX REPLACE "^[^=]+=" "" signature "${entry}")
    file(STRINGS "${program}" mark REGEX "${signature}" LIMIT_COUNT 1)
    if(mark)
      list(APPEND runtimes ${runtime})
      list(APPEND marks "${mark}")
    endif()
  endforeach()
  set(${runtimes_variable} "${runtimes}" PARENT_SCOPE)
  set(${marks_variable} "${marks}" PARENT_SCOPE)
endfunction()
