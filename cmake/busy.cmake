# SPDX-License-Identifier: MIT
# The tests that keep processors busy, a row each: a regular expression of their names starting
# with ^, and how many processors each keeps busy.  The rest mostly wait (on a lock, a server,
# Wine, a bound).  The test presets run more tests at once than a machine has processors, and
# give ctest processors.json of the build folder, which counts this machine's: each busy test
# holds its processors of them while it runs, so that the tests that wait run beside the ones
# that work, and the ones that work never outnumber the processors.
set(busy_tests
    "^KernelDrivers/own_kernel$|2" "^KernelDrivers/|1" "^native\\.packaged\\.[a-z]+\\.build$|1"
    "^native\\.(debian|fedora)\\.build$|1" "^native\\.runner\\.(system\\.|usage$)|1" "^lint\\.|1"
    "^judge\\.|1" "^lava\\.|1" "^(mutants\\.apply|rows\\.cases)$|1"
    "^Holds/.*/(idle_beside_a_busy_loop|cut_short_at_once)$|1" "^Bursts/.*/three_hundred$|1"
    "^(Kinds|UnderLoad)/.*/(encfs|gocryptfs|rclone|smbnetfs|sshfs)|1"
    "^UnderLoad\\.SixtyFourRunsAtOnceEachExact$|1" "^Readings/.*/valgrind$|1")
# Where the row's runs are emulated, each of them.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(APPEND busy_tests "^cross\\.|1")
endif()
# The processors a test of that name holds (0: none), for the suite's discovered cases too.
function(busy_processors name out)
  set(${out} 0 PARENT_SCOPE)
  foreach(row IN LISTS busy_tests)
    string(REGEX REPLACE "\\|[0-9]+$" "" pattern "${row}")
    string(REGEX REPLACE "^.*\\|" "" processors "${row}")
    if(name MATCHES "${pattern}")
      set(${out} ${processors} PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()
