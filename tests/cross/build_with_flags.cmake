# SPDX-License-Identifier: MIT
# Builds the program the way a distribution does, with the compiler flags it gives every
# package in the environment, from a fresh copy of the source:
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
file(MAKE_DIRECTORY "${CLONE}")
foreach(part CMakeLists.txt CHANGELOG LICENSE README.md win32_test.1 bench cmake packaging tests)
  file(COPY "${SOURCE}/${part}" DESTINATION "${CLONE}")
endforeach()

# As a package build configures it: its prefix, its tests (whose Windows program is built beside
# the program where this machine can build it), and for Fedora a docs folder of the packager's,
# given as a path with no type.
set(options -DCMAKE_CXX_COMPILER=${COMPILER} -DCMAKE_INSTALL_PREFIX=/usr)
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
  list(APPEND options -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG
       -DCMAKE_INSTALL_DOCDIR=share/doc/win32_test-1.0)
else()
  message(FATAL_ERROR "no flag set is called ${FLAGS}")
endif()
message("CXXFLAGS=$ENV{CXXFLAGS}\nLDFLAGS=$ENV{LDFLAGS}")

execute_process(COMMAND ${CMAKE_COMMAND} -G "${GENERATOR}" -S "${CLONE}" -B "${BUILD}" ${options}
                COMMAND_ERROR_IS_FATAL ANY)
# The program, what is installed with it and the Windows program, where the build has one (its
# sub-build's folder is made at configure time); the suite's build is not the distribution's
# flags' business.
set(targets win32_test compressed_documents)
if(EXISTS "${BUILD}/windows_build-prefix")
  list(APPEND targets windows_build)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${BUILD}" --target ${targets} --verbose
                COMMAND_ERROR_IS_FATAL ANY)
