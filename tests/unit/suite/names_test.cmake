# Lists every test of BUILD_DIR and checks the naming rules of cmake/tests.cmake: a
# test is named MODULE.Suite.Test where MODULE is one of its labels, and no name holds
# a dump of a parameter's bytes.  A folder that calls gtest_discover_tests directly
# gets its labels but not the MODULE. prefix: the message says so and names the fix.
cmake_minimum_required(VERSION 3.25)

# The names of the tests ctest lists with the given options.
function(list_tests out)
  execute_process(COMMAND ${CTEST} -N ${ARGN} WORKING_DIRECTORY "${BUILD_DIR}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ctest -N ${ARGN} failed (${rc}): ${err}")
  endif()
  string(REGEX MATCHALL "Test +#[0-9]+: [^\n]+" lines "${text}")
  set(names "")
  foreach(line ${lines})
    string(REGEX REPLACE "^Test +#[0-9]+: " "" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

list_tests(all)
list(LENGTH all count)
if(count EQUAL 0)
  message(FATAL_ERROR "no tests listed")
endif()

execute_process(COMMAND ${CTEST} --print-labels WORKING_DIRECTORY "${BUILD_DIR}" OUTPUT_VARIABLE text)
string(REGEX MATCHALL "\n  [^\n]+" labels "${text}")
set(named "")
foreach(l ${labels})
  string(STRIP "${l}" l)
  list_tests(with_label -L "^${l}$")
  foreach(name ${with_label})
    string(FIND "${name}" "${l}." at)
    if(at EQUAL 0)
      list(APPEND named "${name}")
    endif()
  endforeach()
endforeach()

set(bad 0)
foreach(name ${all})
  if(NOT name IN_LIST named)
    math(EXPR bad "${bad} + 1")
    message(SEND_ERROR "${name}: not named after its module (no label of it is its prefix); in its folder's "
                       "CMakeLists.txt use module_gtest(TARGET) or module_test(NAME ...) from cmake/tests.cmake")
  endif()
  if(name MATCHES "GetParam|-byte object|[0-9A-F][0-9A-F]-[0-9A-F][0-9A-F]")
    math(EXPR bad "${bad} + 1")
    message(SEND_ERROR "${name}: the name holds a parameter dump; give the suite a name generator")
  endif()
endforeach()
message(STATUS "${count} tests, ${bad} badly named")
