# SPDX-License-Identifier: MIT
# Builds the program the way a distribution does, with the compiler flags it gives every
# package, from a fresh copy of the source:
#
#   cmake -DSOURCE=project -DCLONE=folder -DBUILD=folder -DFLAGS=debian|fedora
#         -DGENERATOR=name -DCOMPILER=c++ -DPROCESSOR=x86_64 -P build_with_flags.cmake
#
# debian  what dpkg-buildflags gives with every hardening feature on, in the environment, as
#         debhelper hands it to CMake (build type None); its prefix map names the copy's folder.
# fedora  the flags of Fedora's packages: LTO, _FORTIFY_SOURCE=3, libstdc++'s assertions, the
#         stack protections and, on x86 (PROCESSOR), the control-flow one, and -DNDEBUG in the
#         release flags.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/needs.cmake)
needs(SOURCE CLONE BUILD FLAGS GENERATOR COMPILER PROCESSOR)

# What the program's own build reads, and nothing of the build trees inside the source.
file(REMOVE_RECURSE "${CLONE}" "${BUILD}")
file(MAKE_DIRECTORY "${CLONE}/tests")
foreach(part CMakeLists.txt LICENSE README.md win32_test.1 cmake packaging)
  file(COPY "${SOURCE}/${part}" DESTINATION "${CLONE}")
endforeach()
file(COPY "${SOURCE}/tests/win32_test.cpp" DESTINATION "${CLONE}/tests")

set(options -DBUILD_TESTING=OFF -DWIN32_TEST_WINDOWS=OFF -DCMAKE_CXX_COMPILER=${COMPILER})
if(FLAGS STREQUAL "debian")
  find_program(DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT DPKG_BUILDFLAGS)
    message(FATAL_ERROR "the Debian flags come from dpkg-buildflags (package dpkg-dev)")
  endif()
  set(ENV{DEB_BUILD_MAINT_OPTIONS} hardening=+all)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${DPKG_BUILDFLAGS} --get ${kind} WORKING_DIRECTORY "${CLONE}"
                    OUTPUT_VARIABLE ${kind} OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  set(ENV{CXXFLAGS} "${CPPFLAGS} ${CXXFLAGS}")
  set(ENV{LDFLAGS} "${LDFLAGS}")
  list(APPEND options -DCMAKE_BUILD_TYPE=None)
elseif(FLAGS STREQUAL "fedora")
  set(ENV{CXXFLAGS} "-O2 -flto=auto -ffat-lto-objects -g -grecord-gcc-switches -pipe -Wall \
-Wp,-D_FORTIFY_SOURCE=3 -Wp,-D_GLIBCXX_ASSERTIONS -fstack-protector-strong \
-fstack-clash-protection -fexceptions -fasynchronous-unwind-tables")
  if(PROCESSOR MATCHES "^(x86_64|i[3-6]86|AMD64)$")
    set(ENV{CXXFLAGS} "$ENV{CXXFLAGS} -fcf-protection")
  endif()
  set(ENV{LDFLAGS} "-Wl,-z,relro -Wl,--as-needed -Wl,-z,now -flto=auto")
  list(APPEND options -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG)
else()
  message(FATAL_ERROR "no flag set is called ${FLAGS}")
endif()
message("CXXFLAGS=$ENV{CXXFLAGS}\nLDFLAGS=$ENV{LDFLAGS}")

execute_process(COMMAND ${CMAKE_COMMAND} -G "${GENERATOR}" -S "${CLONE}" -B "${BUILD}" ${options}
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build "${BUILD}" --target win32_test --verbose
                COMMAND_ERROR_IS_FATAL ANY)
