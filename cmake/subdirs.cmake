# add_child_dirs([KIND kind]): add every immediate subdirectory that has a
# CMakeLists.txt, so modules can bring their own tests, tools and benchmarks without
# editing a shared list.  With KIND, every test in a folder gets the CTest labels of the
# folder's name and of kind (see cmake/tests.cmake).
function(add_child_dirs)
  cmake_parse_arguments(ARG "" "KIND" "" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
      if(ARG_KIND)
        set_property(DIRECTORY ${child} APPEND PROPERTY LABELS ${child} ${ARG_KIND})
      endif()
    endif()
  endforeach()
endfunction()
