# How tests are named and labelled.  A test folder is tests/KIND/MODULE (KIND: unit,
# emulated or peer; MODULE: the module it tests, e.g. keyfile, kalovren, dosrun).
#
# - add_test_dirs(), in tests/KIND/CMakeLists.txt: adds every folder below that has a
#   CMakeLists.txt and gives all of its tests the CTest labels MODULE and KIND, so a
#   new folder is labelled without any further line (ctest -L keyfile, -L peer).
# - module_gtest(TARGET [gtest_discover_tests options...]), in a test folder: the
#   GoogleTest binary's tests, each named MODULE.Suite.Test (ctest -R keyfile).  A
#   parameterised test is named by its name generator (the fourth argument of
#   INSTANTIATE_TEST_SUITE_P), never by a dump of its parameter's bytes.
# - module_test(NAME Name COMMAND ...), in a test folder: a plain CTest test, named
#   MODULE.Name.
include(GoogleTest)

function(add_test_dirs)
  get_filename_component(kind ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  add_child_dirs(KIND ${kind})
endfunction()

# The module a test folder belongs to: its own name.
macro(_test_module out)
  get_filename_component(${out} ${CMAKE_CURRENT_SOURCE_DIR} NAME)
endmacro()

function(module_gtest target)
  _test_module(module)
  # NO_PRETTY_VALUES: the name generator's name stands alone; without it CMake appends
  # "# GetParam() = " and the parameter as gtest prints it (often raw bytes).
  gtest_discover_tests(${target} TEST_PREFIX "${module}." NO_PRETTY_VALUES ${ARGN})
endfunction()

function(module_test)
  cmake_parse_arguments(ARG "" "NAME" "" ${ARGN})
  _test_module(module)
  add_test(NAME ${module}.${ARG_NAME} ${ARG_UNPARSED_ARGUMENTS})
endfunction()
