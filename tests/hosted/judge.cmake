# SPDX-License-Identifier: MIT
# Judges a run of win32_test made anywhere (a hosted CI's Windows, macOS or Linux machine, a
# porter's own), from what the run left, with CMake alone: no part of the project's build.
#
#   cmake -DREPORT=report.txt -DERRORS=errors.txt -DSTATUS=0 -DFOLDER=run-folder -P judge.cmake
#
# REPORT and ERRORS hold the run's standard output and standard error, STATUS its exit status
# (or STATUS_FILE a file that holds it), FOLDER the empty folder it ran in.  The report must be
# the program's, line for line, with each platform's own words where they differ: the listing of
# `ls -l fstat.dat` as GNU's, BSD's (macOS), busybox's or MSYS2's ls gives it, or none where
# the command processor has no ls and says so on standard error (Windows' cmd.exe, Wine's, a
# POSIX shell's); the size of the last check's file, 2 bytes, or 3 where the runtime writes
# "\r\n" for its newline (Windows' text streams).  Standard error holds only the program's lines
# of a run with no lock (Windows) and those words.  Each check then passes or fails by its
# verdict: one line each, `pass NAME` or `fail NAME: why`, for the run, fstat, lseek, stat_fstat
# and closed_write; the script fails where any line is a failure.
cmake_minimum_required(VERSION 3.16)

if(DEFINED STATUS_FILE)
  file(READ "${STATUS_FILE}" STATUS)
  string(STRIP "${STATUS}" STATUS)
endif()
foreach(needed REPORT ERRORS STATUS FOLDER)
  if(NOT DEFINED ${needed})
    message(FATAL_ERROR "judge.cmake needs -D${needed}=...")
  endif()
endforeach()

# A file's lines, each "\r\n" made "\n" first, empty lines left out.  CMake's lists take a `;`
# or a `[` for their own: each is kept as a character of its own.
function(read_lines file variable)
  file(READ "${file}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<bracket>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  list(FILTER lines EXCLUDE REGEX "^ *$")
  set(${variable} "${lines}" PARENT_SCOPE)
endfunction()
read_lines("${REPORT}" report)
read_lines("${ERRORS}" errors)

set(failures "")
macro(fail name why)
  message("fail ${name}: ${why}")
  list(APPEND failures ${name})
endmacro()

# The report as the program writes it, `listing` standing for the place of a listing and `size`
# for the size line; a verdict's line is matched by the check's name.
set(skeleton
    "This program shows up errors in the Win32 implementation of"
    "a couple of POSIX API functions on some versions of windoze."
    "It can also be compiled on Linux (which works correctly) and"
    "other OSes just to provide a sanity check."
    "64 bit fstat() test." "--------------------"
    "0) Create a file, write 256 bytes and close it."
    "1) Re-open file in read/write mode and write another 256 bytes at the end."
    "2) Now use system (\"ls -l fstat.dat\") to show the file length." listing
    "3) Now use fstat() to get the file length." fstat
    "64 bit lseek() test." "--------------------"
    "0) Create a file, write 256 bytes and close it."
    "1) Re-open file in read/write mode and write another 256 bytes at the end."
    "2) Now use system (\"ls -l fstat.dat\") to show the file length." listing
    "3) Now use lseek() to go to the end of the file." lseek
    "stat/fstat test." "----------------"
    "0) Create a file and write 256 bytes."
    "1) Now call stat and fstat on the file and retrieve the file lengths." stat_fstat
    "Write to closed file test." "--------------------------"
    "0) First we open file for write using fopen()."
    "1) Now we grab the file descriptor fileno()."
    "2) Write some text via the file descriptor."
    "3) Now we close the file using fclose()." size
    "4) Now write more data to the file descriptor which should fail." closed_write)
set(correct " which is correct\\.$")
set(wrong " but that's just plain \\*\\*\\*WRONG\\*\\*\\*\\.$")
set(fstat_line "^4\\) According to fstat\\(\\), the file length is (-?[0-9]+),")
set(lseek_line "^4\\) We are now at position (-?[0-9]+),")
set(stat_fstat_line "^2\\) Size returned by stat and fstat is (-?[0-9]+) and (-?[0-9]+),")
# GNU's, busybox's and MSYS2's ls; BSD's marks extended attributes (@) or an ACL (+) after the
# mode, GNU's an SELinux context (.).
set(listing_line "^-[-rwxsStT]+[@+.]? +1 +[^ ]+ +[^ ]+ +512 .*fstat\\.dat$")
set(size_line "^   File size is [23] bytes\\.$")

list(LENGTH report count)
set(position 0)
set(listings 0)
set(malformed "")
foreach(item IN LISTS skeleton)
  if(position LESS count)
    list(GET report ${position} line)
  else()
    set(line "(the end of the report)")
  endif()
  if(item STREQUAL "listing")
    if(line MATCHES "${listing_line}")
      math(EXPR listings "${listings} + 1")
      math(EXPR position "${position} + 1")
    endif()
    continue()
  elseif(item STREQUAL "size")
    if(line MATCHES "${size_line}")
      math(EXPR position "${position} + 1")
      continue()
    endif()
    set(malformed "the size line is \"${line}\"")
    break()
  elseif(item MATCHES "^(fstat|lseek|stat_fstat)$")
    if(line MATCHES "${${item}_line}(.*)$")
      if(line MATCHES "${correct}")
        message("pass ${item}")
      elseif(line MATCHES "${wrong}")
        fail(${item} "${line}")
      else()
        set(malformed "the ${item} verdict is \"${line}\"")
        break()
      endif()
      math(EXPR position "${position} + 1")
      continue()
    endif()
    set(malformed "in place of the ${item} verdict: \"${line}\"")
    break()
  elseif(item STREQUAL "closed_write")
    if(line STREQUAL "5) Good, write returned an error code as it should have.")
      message("pass closed_write")
    elseif(line STREQUAL "5) Attempting to write to a closed file should have failed but didn't! *** WRONG ***")
      fail(closed_write "the write through the closed stream's descriptor did not fail")
      # Its size line again follows, with what the second write added.
      math(EXPR position "${position} + 1")
      if(position LESS count)
        list(GET report ${position} line)
      endif()
      if(NOT line MATCHES "^   File size is [0-9]+ bytes\\.$")
        set(malformed "after the closed_write verdict: \"${line}\"")
        break()
      endif()
    else()
      set(malformed "in place of the closed_write verdict: \"${line}\"")
      break()
    endif()
    math(EXPR position "${position} + 1")
    continue()
  endif()
  string(REPLACE "<semicolon>" ";" shown "${line}")
  if(NOT line STREQUAL item)
    set(malformed "\"${shown}\" stands where \"${item}\" belongs")
    break()
  endif()
  math(EXPR position "${position} + 1")
endforeach()
if(NOT malformed AND position LESS count)
  list(GET report ${position} line)
  set(malformed "after its last verdict: \"${line}\"")
endif()

# Standard error: the lines of a run with no lock, first, then each missing listing's words.
set(missing_ls
    "^'ls' is not recognized as an internal or external command,$" # cmd.exe, with
    "^operable program or batch file\\.$"                          # its second line
    "^Can't recognize 'ls -l fstat\\.dat' as an internal or external command, or batch script\\.$"
    "^(sh|bash|/bin/sh): (1: |line 1: )?ls: (command )?not found$")
set(unlocked "^win32_test: (folder unlocked: .*|runs at once here clash)$")
set(said_no_ls 0)
set(stray "")
foreach(line IN LISTS errors)
  set(known OFF)
  if(line MATCHES "${unlocked}" AND said_no_ls EQUAL 0)
    set(known ON)
  endif()
  foreach(words IN LISTS missing_ls)
    if(line MATCHES "${words}")
      set(known ON)
      if(NOT line MATCHES "^operable program")
        math(EXPR said_no_ls "${said_no_ls} + 1")
      endif()
    endif()
  endforeach()
  if(NOT known)
    string(REPLACE "<semicolon>" ";" stray "${line}")
    break()
  endif()
endforeach()

file(GLOB left RELATIVE "${FOLDER}" "${FOLDER}/*")
math(EXPR accounted "${listings} + ${said_no_ls}")
if(NOT STATUS STREQUAL "0")
  fail(run "exit status ${STATUS}, not 0")
elseif(malformed)
  fail(run "the report is not the program's: ${malformed}")
elseif(stray)
  fail(run "standard error holds a line of no known kind: \"${stray}\"")
elseif(NOT accounted EQUAL 2)
  fail(run "of the two listings ${listings} stand in the report, and ${said_no_ls} are said to be missing")
endif()
# A file of the wrong length is left behind by its check, to be looked at.
if(failures MATCHES "fstat|lseek")
  list(REMOVE_ITEM left fstat.dat)
endif()
if(failures MATCHES "run")
elseif(left)
  fail(run "the folder was left with: ${left}")
else()
  message("pass run")
endif()
if(failures)
  list(JOIN failures ", " failures)
  message(FATAL_ERROR "failed: ${failures}")
endif()
