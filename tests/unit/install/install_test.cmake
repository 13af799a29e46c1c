# Installs BUILD_DIR into PREFIX and runs what it finds there.  Every program in bin/
# must be one the table below knows how to ask for its usage, so a new program gets
# its row here when it starts being installed.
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
    endif()
  endforeach()
  if(NOT found)
    message(SEND_ERROR "bin/${p}: installed, but this test has no row saying how to ask for its usage")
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
run_checked("bin/dosrun ${DATADIR}/KALOVREN.COM /?" "Usage: KALOVREN"
            "${PREFIX}/bin/dosrun" "${share}/KALOVREN.COM" "/?")
