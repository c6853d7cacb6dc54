# SPDX-License-Identifier: MIT
# Where tests/system/fetch puts Debian's kernels and busybox-static, one folder an architecture:
# WIN32_TEST_SYSTEMS, given on the command line or in the environment, else the user's cache.
if(NOT WIN32_TEST_SYSTEMS)
  set(WIN32_TEST_SYSTEMS "$ENV{WIN32_TEST_SYSTEMS}")
endif()
if(NOT WIN32_TEST_SYSTEMS)
  set(systems_cache "$ENV{XDG_CACHE_HOME}")
  if(NOT systems_cache)
    set(systems_cache "$ENV{HOME}/.cache")
  endif()
  set(WIN32_TEST_SYSTEMS "${systems_cache}/win32_test/systems")
endif()
