# Checks every page PAGES/NAME.N: groff -man -ww renders it with nothing on standard
# error, its .TH line names NAME (upper case) and section N, and lexgrog reads its
# NAME section as "NAME - description".
cmake_minimum_required(VERSION 3.25)

file(GLOB pages "${PAGES}/*.[1-9]")
if(NOT pages)
  message(FATAL_ERROR "no manual pages in ${PAGES}")
endif()
foreach(page ${pages})
  cmake_path(GET page FILENAME file)
  string(REGEX MATCH "^(.+)\\.([1-9])$" _ "${file}")
  set(name "${CMAKE_MATCH_1}")
  set(section "${CMAKE_MATCH_2}")
  set(faults "")

  execute_process(COMMAND groff -man -Tutf8 -ww -z "${page}"
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
    string(APPEND faults "groff -man -Tutf8 -ww (status ${rc}):\n${err}\n")
  endif()

  file(STRINGS "${page}" th REGEX "^\\.TH " LIMIT_COUNT 1)
  string(TOUPPER "${name}" upper)
  if(NOT th MATCHES "^\\.TH \"?${upper}\"? ${section} ")
    string(APPEND faults "the title line does not name ${upper} in section ${section}: ${th}\n")
  endif()

  execute_process(COMMAND lexgrog "${page}" RESULT_VARIABLE rc OUTPUT_VARIABLE whatis ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT whatis MATCHES ": \"${name} - [^\"]+\"")
    string(APPEND faults "no whatis entry \"${name} - ...\" (lexgrog status ${rc}): ${whatis}${err}\n")
  endif()
  if(faults)
    message(SEND_ERROR "${file}:\n${faults}")
  else()
    message(STATUS "${file}: ok")
  endif()
endforeach()
