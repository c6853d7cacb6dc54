# SPDX-License-Identifier: MIT
# A LAVA job of the qemu device type, run here by the dispatcher alone: Debian's kernel for ARCH
# (SYSTEM/vmlinuz) booted under QEMU on a ramdisk of its busybox-static (SYSTEM/busybox), the
# program deployed into it as an overlay (ARCHIVE, with the program at PROGRAM inside it, or
# the program STANDIN alone), and the project's test definition (SOURCE/lava, with its judge,
# SOURCE/judge) run on it.  The
# cases read back from the job's log must be VERDICTS, in the order of the judge's cases; the
# job's own result says nothing of them.  Its files are made in WORK; the dispatcher's own
# downloads go to a tmpfs of the job's own, so nothing of the job outlives it.
set(cases fstat-append lseek-append stat-fstat write-closed exit-status)

execute_process(COMMAND id -u OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
find_program(QEMU_PROGRAM ${QEMU})
find_program(UNSHARE unshare)
if(NOT LAVA_RUN)
  message("skipped: no lava-run (Debian's lava-dispatcher)")
  return()
elseif(NOT QEMU_PROGRAM)
  message("skipped: no ${QEMU} (Debian's qemu-system)")
  return()
elseif(NOT user STREQUAL "0")
  message("skipped: lava-run runs as root only")
  return()
elseif(NOT UNSHARE)
  message("skipped: no unshare (util-linux), for the job's own temporary folder")
  return()
elseif(NOT EXISTS ${SYSTEM}/vmlinuz OR NOT EXISTS ${SYSTEM}/busybox)
  message("skipped: no Debian kernel and busybox-static for ${ARCH} in ${SYSTEM}: "
          "tests/system/fetch ${ARCH} puts them there")
  return()
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
get_filename_component(here ${CMAKE_CURRENT_LIST_FILE} DIRECTORY)
execute_process(COMMAND ${SOURCE}/tests/system/ramdisk ${WORK}/ramdisk.cpio.gz ${SYSTEM}/busybox
                        ${here}/init
                COMMAND_ERROR_IS_FATAL ANY)
# The test definition as a farm takes it from the project: its folder and the judge's, in an
# archive.
execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${WORK}/definitions.tar.gz lava judge
                WORKING_DIRECTORY ${SOURCE} COMMAND_ERROR_IS_FATAL ANY)
if(STANDIN)
  file(MAKE_DIRECTORY ${WORK}/standin/bin)
  file(COPY_FILE ${STANDIN} ${WORK}/standin/bin/win32_test)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${WORK}/standin.tar.gz standin
                  WORKING_DIRECTORY ${WORK} COMMAND_ERROR_IS_FATAL ANY)
  set(ARCHIVE ${WORK}/standin.tar.gz)
  set(PROGRAM standin/bin/win32_test)
elseif(NOT EXISTS ${ARCHIVE})
  message(FATAL_ERROR "${ARCHIVE} is missing: the row's package step makes it")
endif()

set(KERNEL ${SYSTEM}/vmlinuz)
set(RAMDISK ${WORK}/ramdisk.cpio.gz)
set(DEFINITIONS ${WORK}/definitions.tar.gz)
configure_file(${here}/device.yaml.in ${WORK}/device.yaml @ONLY)
configure_file(${here}/job.yaml.in ${WORK}/job.yaml @ONLY)

set(dispatcher_tmp /var/lib/lava/dispatcher/tmp)
file(MAKE_DIRECTORY ${dispatcher_tmp})
execute_process(
  COMMAND ${UNSHARE} --mount --propagation private -- sh -c
          "mount -t tmpfs -o mode=0755 lava-job \"$1\" && shift && exec \"$@\""
          job ${dispatcher_tmp} ${LAVA_RUN} --job-id ${JOB_ID} --output-dir ${WORK}/output
          --device ${WORK}/device.yaml ${WORK}/job.yaml
  OUTPUT_FILE ${WORK}/job.log ERROR_FILE ${WORK}/job.log RESULT_VARIABLE status)
message("lava-run: status ${status}; its log is ${WORK}/job.log")

# The cases of the test definition, from the log's results (a mapping a line).
file(STRINGS ${WORK}/job.log results
     REGEX "\"lvl\": \"results\", \"msg\": {\"case\": \"[^\"]+\", \"definition\": \"0_win32_test\"")
set(got "")
foreach(line IN LISTS results)
  string(REGEX MATCH "\"case\": \"([^\"]+)\", \"definition\": \"0_win32_test\".*\"result\": \"([a-z]+)\"" match "${line}")
  list(APPEND got "${CMAKE_MATCH_1}=${CMAKE_MATCH_2}")
endforeach()
set(expected "")
foreach(case verdict IN ZIP_LISTS cases VERDICTS)
  list(APPEND expected "${case}=${verdict}")
endforeach()
# The job's own result is pass whatever its cases say, as docs/porting.md warns.
file(STRINGS ${WORK}/job.log job_result REGEX "\"case\": \"job\", \"definition\": \"lava\"")
message("the job's own result: ${job_result}")
if(NOT job_result MATCHES "\"result\": \"pass\"")
  message(FATAL_ERROR "the job itself did not pass: see ${WORK}/job.log")
endif()
if(NOT got STREQUAL expected)
  file(STRINGS ${WORK}/job.log said REGEX "\"lvl\": \"(target|error)\"")
  list(JOIN said "\n" said)
  message(FATAL_ERROR "the job's cases are\n  ${got}\nwhere they should be\n  ${expected}\n"
                      "What the board said:\n${said}")
endif()
message("the job's cases: ${got}")
