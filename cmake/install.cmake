# What `cmake --install` puts into the prefix, and the Debian package `cpack -G DEB`
# makes of the same:
#   bin/                      the Linux programs
#   share/velmo-dos-tools/    the shipped .COM files, README.md and LICENSE
#
# Modules register what they ship:
#   ship_host_program(TARGET)         a Linux program, into bin/
#   ship_dos_program(FILE path)       a .COM file, into share/velmo-dos-tools/; dos_com()
#                                     does it for every image defined outside tests/
# The Linux programs below are picked up by name as soon as their targets exist.
include(GNUInstallDirs)
set(VELMO_PACKAGE velmo-dos-tools)
set(VELMO_DATADIR ${CMAKE_INSTALL_DATADIR}/${VELMO_PACKAGE})
set(VELMO_HOST_PROGRAMS kalovren dosrun kfcheck authmaint authfix)

function(ship_host_program target)
  set_property(GLOBAL APPEND PROPERTY VELMO_SHIPPED_HOST ${target})
endfunction()

function(ship_dos_program)
  cmake_parse_arguments(ARG "" "FILE" "" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY VELMO_SHIPPED_DOS ${ARG_FILE})
endfunction()

# Called once, after every module is added: the install rules and the package.
function(velmo_install_rules)
  get_property(host GLOBAL PROPERTY VELMO_SHIPPED_HOST)
  foreach(t ${VELMO_HOST_PROGRAMS})
    if(TARGET ${t})
      list(APPEND host ${t})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES host)
  get_property(dos GLOBAL PROPERTY VELMO_SHIPPED_DOS)
  install(TARGETS ${host} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${dos} ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
          DESTINATION ${VELMO_DATADIR})
  # For the test that installs into a scratch prefix and runs what it finds.
  set_property(GLOBAL PROPERTY VELMO_INSTALLED_HOST ${host})

  set(CPACK_PACKAGE_NAME ${VELMO_PACKAGE})
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR "Velmo Communications")
  set(CPACK_PACKAGE_CONTACT "Velmo DOS tools maintainers")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "Velmo DOS tools: AUTHMNT, KALOVREN and TAVRINE for DOS, their Linux builds and dosrun")
  set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The runtime libraries the programs link: unicorn (dosrun), ncurses' wide-character
  # build (the Linux authmaint's terminal), and the C and C++ runtimes.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libncursesw6, libunicorn2")
  include(CPack)
endfunction()
