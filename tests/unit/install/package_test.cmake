# Makes the Debian package of BUILD_DIR in OUT and reads it back with dpkg-deb; then,
# when lintian is installed (scripts/setup.sh installs it), lintian must report no error
# and no warning.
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

execute_process(COMMAND dpkg-deb -f ${debs} Package Version Maintainer Depends OUTPUT_VARIABLE fields RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg-deb cannot read ${debs}")
endif()
foreach(dep libunicorn2 libncursesw6)
  if(NOT fields MATCHES "Depends:.*${dep}")
    message(SEND_ERROR "the package does not depend on ${dep}:\n${fields}")
  endif()
endforeach()

# A role address, in the form Debian's tools read: "Name <address>".
if(NOT fields MATCHES "Maintainer: [^\n<]+ <[^@\n>]+@[^@\n>]+>\n")
  message(SEND_ERROR "the package's Maintainer field has no address:\n${fields}")
endif()
# The changelog's latest entry is this version.
string(REGEX MATCH "Version: ([^\n]+)" _ "${fields}")
set(version "${CMAKE_MATCH_1}")
file(STRINGS "${CHANGELOG}" top LIMIT_COUNT 1)
if(NOT top MATCHES "^velmo-dos-tools \\(([^)]+)\\) " OR NOT CMAKE_MATCH_1 STREQUAL version)
  message(SEND_ERROR "packaging/changelog's latest entry is not version ${version}: ${top}")
endif()

execute_process(COMMAND dpkg-deb -c ${debs} OUTPUT_VARIABLE listing)
foreach(f usr/bin/dosrun usr/bin/kalovren usr/bin/kfcheck
          usr/${DATADIR}/KALOVREN.COM usr/${DATADIR}/README.md usr/${DATADIR}/LICENSE
          usr/share/doc/velmo-dos-tools/copyright usr/share/doc/velmo-dos-tools/changelog.gz
          usr/share/man/man1/kfcheck.1.gz usr/share/man/man7/velmo-dos-tools.7.gz)
  if(NOT listing MATCHES " \\./${f}\n")
    message(SEND_ERROR "${f} is not in the package:\n${listing}")
  endif()
endforeach()
string(REGEX MATCHALL "[^/\n]+\\.COM\n" images "${listing}")
string(REPLACE "\n" "" images "${images}")
list(SORT images)
if(NOT images STREQUAL "AUTHFIX.COM;AUTHMNT.COM;AUTHUSER.COM;KALOVREN.COM;TAVRINE.COM")
  message(SEND_ERROR "the package's .COM files: ${images}; expected AUTHFIX, AUTHMNT, AUTHUSER, KALOVREN and TAVRINE")
endif()

find_program(LINTIAN lintian)
if(NOT LINTIAN)
  message(STATUS "lintian is not installed: the package is not checked by it")
  return()
endif()
# Errors and warnings only (lintian's default display level); "N:" notes and overrides
# are not faults.
execute_process(COMMAND ${LINTIAN} --tag-display-limit 0 ${debs}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCHALL "(^|\n)[EW]: [^\n]*" faults "${out}")
if(faults OR NOT rc EQUAL 0)
  message(SEND_ERROR "lintian (status ${rc}):\n${out}${err}")
else()
  message(STATUS "lintian: no error, no warning")
endif()
