# SPDX-License-Identifier: MIT
# The flags Debian builds its packages with, hardening included, as dpkg-buildflags gives them
# (package dpkg-dev): stack protector, _FORTIFY_SOURCE, format checks, and a read-only
# relocation table bound at start-up (hardening=+all adds bindnow).  The file prefix map is
# taken in the source folder, so that the program does not depend on where it was built.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(FATAL_ERROR "WIN32_TEST_DEBIAN_FLAGS needs dpkg-buildflags (package dpkg-dev)")
endif()
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE debian_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endforeach()
string(APPEND CMAKE_CXX_FLAGS " ${debian_CPPFLAGS} ${debian_CXXFLAGS}")
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${debian_LDFLAGS}")
message(STATUS "Debian's flags: ${debian_CPPFLAGS} ${debian_CXXFLAGS} ${debian_LDFLAGS}")
