# Installs BUILD_DIR into PREFIX and runs what it finds there.  Every program in bin/
# must be one the table below knows how to ask for its usage, so a new program gets
# its row here when it starts being installed.  Each one asked for its usage also
# answers --version with its name and VERSION, and has its manual page, which names
# every long option its usage names.
cmake_minimum_required(VERSION 3.25)

# program | argument | text its output must hold.  The argument "-": not run, only
# checked to be executable (authmaint takes no arguments and starts the editor).
set(usage_rows
  "kalovren|/?|Usage: KALOVREN"
  "dosrun|--help|usage: dosrun"
  "kfcheck|--help|usage: kfcheck"
  "authfix|--help|[Uu]sage"
  "authuser|--help|Usage: authuser"
  "authmaint|-|")

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}${err}")
endif()

function(run_checked what expect)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${PREFIX}" TIMEOUT 60
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT "${out}${err}" MATCHES "${expect}")
    message(SEND_ERROR "${what}: status ${rc}, expected 0 and \"${expect}\" in:\n${out}${err}")
  else()
    message(STATUS "${what}: ok")
  endif()
endfunction()

# "NAME (Velmo DOS tools) VERSION" (the name in either case: AUTHFIX is the DOS
# program's own) on the first line, status 0.
function(check_version p)
  execute_process(COMMAND "${PREFIX}/bin/${p}" --version WORKING_DIRECTORY "${PREFIX}" TIMEOUT 60
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(TOUPPER "${out}" upper)
  string(TOUPPER "${p}" name)
  string(REPLACE "." "\\." version "${VERSION}")
  if(NOT rc EQUAL 0 OR NOT upper MATCHES "^${name} \\(VELMO DOS TOOLS\\) ${version}\r?\n")
    message(SEND_ERROR "bin/${p} --version: status ${rc}, expected \"${p} (Velmo DOS tools) ${VERSION}\" in:\n${out}${err}")
  endif()
endfunction()

# Every long option the usage text names is in the manual page (as \-\-name).
function(check_page_options p arg)
  execute_process(COMMAND "${PREFIX}/bin/${p}" ${arg} WORKING_DIRECTORY "${PREFIX}" TIMEOUT 60
                  OUTPUT_VARIABLE usage ERROR_QUIET)
  execute_process(COMMAND gzip -dc "${PREFIX}/${MANDIR}/man1/${p}.1.gz" OUTPUT_VARIABLE page ERROR_QUIET)
  string(REGEX MATCHALL "--[a-z][-a-z]*" options "${usage}")
  list(REMOVE_DUPLICATES options)
  foreach(o ${options})
    string(REPLACE "-" "\\-" escaped "${o}")
    string(FIND "${page}" "${escaped}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "bin/${p}: its usage names ${o}, its manual page does not")
    endif()
  endforeach()
endfunction()

file(GLOB programs RELATIVE "${PREFIX}/bin" "${PREFIX}/bin/*")
if(NOT programs)
  message(FATAL_ERROR "nothing installed into ${PREFIX}/bin")
endif()
foreach(p kalovren dosrun kfcheck)
  if(NOT p IN_LIST programs)
    message(SEND_ERROR "${p} is not installed into bin/")
  endif()
endforeach()
foreach(p ${programs})
  set(found OFF)
  foreach(row ${usage_rows})
    string(REPLACE "|" ";" f "${row}")
    list(GET f 0 name)
    list(GET f 1 arg)
    list(GET f 2 expect)
    if(name STREQUAL p AND arg STREQUAL "-")
      set(found ON)
      # if(IS_EXECUTABLE) needs CMake 3.29.
      execute_process(COMMAND test -x "${PREFIX}/bin/${p}" RESULT_VARIABLE not_executable)
      if(not_executable)
        message(SEND_ERROR "bin/${p} is not executable")
      endif()
    elseif(name STREQUAL p)
      set(found ON)
      run_checked("bin/${p} ${arg}" "${expect}" "${PREFIX}/bin/${p}" ${arg})
      check_version(${p})
      check_page_options(${p} ${arg})
    endif()
  endforeach()
  if(NOT found)
    message(SEND_ERROR "bin/${p}: installed, but this test has no row saying how to ask for its usage")
  endif()
  if(NOT EXISTS "${PREFIX}/${MANDIR}/man1/${p}.1.gz")
    message(SEND_ERROR "bin/${p} has no manual page ${MANDIR}/man1/${p}.1.gz")
  endif()
endforeach()

set(share "${PREFIX}/${DATADIR}")
foreach(f README.md LICENSE KALOVREN.COM)
  if(NOT EXISTS "${share}/${f}")
    message(SEND_ERROR "${DATADIR}/${f} is not installed")
  endif()
endforeach()
file(GLOB test_images "${share}/*.map" "${share}/tests")
if(test_images)
  message(SEND_ERROR "map files or test images installed: ${test_images}")
endif()
# The shipped programs and no other image (a benchmark's .COM is not one).
file(GLOB images RELATIVE "${share}" "${share}/*.COM")
list(SORT images)
if(NOT images STREQUAL "AUTHFIX.COM;AUTHMNT.COM;AUTHUSER.COM;KALOVREN.COM;TAVRINE.COM")
  message(SEND_ERROR "installed .COM files: ${images}; expected AUTHFIX, AUTHMNT, AUTHUSER, KALOVREN and TAVRINE")
endif()
foreach(f man7/velmo-dos-tools.7.gz)
  if(NOT EXISTS "${PREFIX}/${MANDIR}/${f}")
    message(SEND_ERROR "${MANDIR}/${f} is not installed")
  endif()
endforeach()
foreach(f copyright changelog.gz)
  if(NOT EXISTS "${PREFIX}/${DOCDIR}/${f}")
    message(SEND_ERROR "${DOCDIR}/${f} is not installed")
  endif()
endforeach()
run_checked("bin/dosrun ${DATADIR}/KALOVREN.COM /?" "Usage: KALOVREN"
            "${PREFIX}/bin/dosrun" "${share}/KALOVREN.COM" "/?")
