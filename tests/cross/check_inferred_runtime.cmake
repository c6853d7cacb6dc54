# SPDX-License-Identifier: MIT
# A porter's plain toolchain file names no C runtime: the configure step must tell it from the
# program it builds, here musl through musl-tools' specs file, with nothing of the project's.
#   cmake -DSOURCE=project -DWORK=folder "-DGENERATOR=Ninja" -P check_inferred_runtime.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/needs.cmake)
needs(SOURCE WORK GENERATOR)
set(specs /usr/lib/x86_64-linux-musl/musl-gcc.specs)
if(NOT EXISTS ${specs})
  message("skipped: no ${specs} (musl-tools) to build a musl program with")
  return()
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/toolchain.cmake" "set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_CXX_FLAGS_INIT \"-specs=${specs}\")
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -G ${GENERATOR}
          -DCMAKE_TOOLCHAIN_FILE=${WORK}/toolchain.cmake -DBUILD_TESTING=OFF
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out
  RESULT_VARIABLE status)
message("${out}")
if(NOT status EQUAL 0 OR NOT out MATCHES "-- C runtime: musl, told by the program built at")
  message(FATAL_ERROR "the configure step did not tell musl from the program it built")
endif()
