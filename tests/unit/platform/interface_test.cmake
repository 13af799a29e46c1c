# Fails on every #include of platform/host/ or platform/dos/ in a source of FOLDERS
# (below ROOT), naming the file and the line.
cmake_minimum_required(VERSION 3.25)

string(REPLACE "," ";" FOLDERS "${FOLDERS}")
set(found "")
foreach(folder ${FOLDERS})
  file(GLOB_RECURSE sources RELATIVE "${ROOT}" "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.h")
  foreach(source ${sources})
    file(STRINGS "${ROOT}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]platform/(host|dos)/")
    foreach(line ${lines})
      string(APPEND found "  ${source}: ${line}\n")
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "program code that includes a platform's own files, not platform/platform.h:\n${found}")
endif()
