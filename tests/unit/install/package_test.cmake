# Makes the Debian package of BUILD_DIR in OUT and reads it back with dpkg-deb.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
execute_process(COMMAND cpack --config "${BUILD_DIR}/CPackConfig.cmake" -G DEB -B "${OUT}"
                WORKING_DIRECTORY "${OUT}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack -G DEB failed (${rc}):\n${out}${err}")
endif()
file(GLOB debs "${OUT}/*.deb")
list(LENGTH debs n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "expected one .deb in ${OUT}, found: ${debs}")
endif()

execute_process(COMMAND dpkg-deb -f ${debs} Package Depends OUTPUT_VARIABLE fields RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg-deb cannot read ${debs}")
endif()
foreach(dep libunicorn2 libncursesw6)
  if(NOT fields MATCHES "Depends:.*${dep}")
    message(SEND_ERROR "the package does not depend on ${dep}:\n${fields}")
  endif()
endforeach()

execute_process(COMMAND dpkg-deb -c ${debs} OUTPUT_VARIABLE listing)
foreach(f usr/bin/dosrun usr/bin/kalovren usr/bin/kfcheck
          usr/${DATADIR}/KALOVREN.COM usr/${DATADIR}/README.md usr/${DATADIR}/LICENSE)
  if(NOT listing MATCHES " \\./${f}\n")
    message(SEND_ERROR "${f} is not in the package:\n${listing}")
  endif()
endforeach()
