# SPDX-License-Identifier: MIT
# The musl program of linux-musl.cmake, run as on a board over ssh, through the project's ssh
# runner (cmake/ssh-run): copied to the board, run in a fresh folder there, and what it printed,
# its exit status and what it left brought back.  The board is this machine's: an sshd that the
# tests start on 127.0.0.1 (WIN32_TEST_LOCAL_BOARD, in the row's preset), Host `board` of the
# build tree's board/ssh_config; the program's folders are made under board/runs there.  A real
# board's toolchain file names its own host and folder instead, and needs no start.
include(${CMAKE_CURRENT_LIST_DIR}/linux-musl.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/ssh-run -F
    ${CMAKE_BINARY_DIR}/board/ssh_config board ${CMAKE_BINARY_DIR}/board/runs)
