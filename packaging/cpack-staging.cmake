# SPDX-License-Identifier: MIT
# Run by cpack on each package's staged files before it packs them: the licence stands once in
# each, as Debian's machine-readable copyright file in the .deb, as LICENSE in the archives.
file(GLOB_RECURSE staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if((CPACK_GENERATOR STREQUAL "DEB" AND file MATCHES "/doc/win32-test/LICENSE$")
     OR (NOT CPACK_GENERATOR STREQUAL "DEB" AND file MATCHES "/doc/win32-test/copyright$"))
    file(REMOVE "${file}")
  endif()
endforeach()
