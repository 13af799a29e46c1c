# What `cmake --install` puts into the prefix, and the Debian package `cpack -G DEB`
# makes of the same:
#   bin/                      the Linux programs
#   share/velmo-dos-tools/    the shipped .COM files, README.md and LICENSE
#   share/man/manN/           every page of man/ (NAME.N), compressed: a page added
#                             there is installed with no edit here
#   share/doc/velmo-dos-tools/  copyright (Debian's machine-readable form of LICENSE)
#                             and changelog.gz (packaging/changelog)
#
# Modules register what they ship:
#   ship_host_program(TARGET)         a Linux program, into bin/
#   ship_dos_program(FILE path)       a .COM file, into share/velmo-dos-tools/; dos_com()
#                                     does it for every image defined outside tests/
#                                     and bench/
# The Linux programs below are picked up by name as soon as their targets exist.
include(GNUInstallDirs)
set(VELMO_PACKAGE velmo-dos-tools)
set(VELMO_DATADIR ${CMAKE_INSTALL_DATADIR}/${VELMO_PACKAGE})
set(VELMO_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VELMO_PACKAGE})
set(VELMO_HOST_PROGRAMS kalovren dosrun kfcheck authmaint authfix)
# The package's maintainer: the project's role address, never a person's.
set(VELMO_MAINTAINER "Velmo DOS tools maintainers <dos-tools@velmo.example>")

function(ship_host_program target)
  set_property(GLOBAL APPEND PROPERTY VELMO_SHIPPED_HOST ${target})
endfunction()

function(ship_dos_program)
  cmake_parse_arguments(ARG "" "FILE" "" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY VELMO_SHIPPED_DOS ${ARG_FILE})
endfunction()

# The manual pages, each compressed as Debian ships them (gzip -9n: the same bytes on
# every build).  CONFIGURE_DEPENDS: a page added to man/ reconfigures the next build.
function(velmo_manual_pages)
  find_program(GZIP gzip REQUIRED)
  file(GLOB pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.[1-9])
  set(outputs)
  foreach(page ${pages})
    cmake_path(GET page FILENAME name)
    string(REGEX REPLACE ".*\\." "" section "${name}")
    set(out ${PROJECT_BINARY_DIR}/man/${name}.gz)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E copy ${page} ${PROJECT_BINARY_DIR}/man/${name}
      COMMAND ${GZIP} -9nf ${PROJECT_BINARY_DIR}/man/${name}
      DEPENDS ${page} VERBATIM)
    install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
    list(APPEND outputs ${out})
  endforeach()
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
  add_custom_target(manual_pages ALL DEPENDS ${outputs})
endfunction()

# /usr/share/doc/velmo-dos-tools: the copyright file, LICENSE in Debian's
# machine-readable form (made from LICENSE, so the two cannot differ), and the Debian
# changelog, compressed.
function(velmo_package_docs)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  if(NOT license MATCHES "^MIT License\n" OR NOT license MATCHES "Copyright \\(c\\) ([^\n]+)\n")
    message(FATAL_ERROR "LICENSE is no longer the MIT licence: packaging/copyright.in names it Expat")
  endif()
  set(VELMO_COPYRIGHT "${CMAKE_MATCH_1}")
  # The licence text from "Permission", one blank before each line, "." for an empty one.
  string(FIND "${license}" "Permission" at)
  string(SUBSTRING "${license}" ${at} -1 text)
  string(STRIP "${text}" text)
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  set(VELMO_LICENSE_TEXT " ${text}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)

  find_program(GZIP gzip REQUIRED)
  set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/packaging/changelog
    COMMAND ${GZIP} -9nf ${PROJECT_BINARY_DIR}/packaging/changelog
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
  add_custom_target(package_changelog ALL DEPENDS ${changelog})
  install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright ${changelog} DESTINATION ${VELMO_DOCDIR})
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
  velmo_manual_pages()
  velmo_package_docs()
  # For the test that installs into a scratch prefix and runs what it finds.
  set_property(GLOBAL PROPERTY VELMO_INSTALLED_HOST ${host})

  set(CPACK_PACKAGE_NAME ${VELMO_PACKAGE})
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR "Velmo Communications")
  set(CPACK_PACKAGE_CONTACT "${VELMO_MAINTAINER}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "DOS dial-in user editor, serial-port finder and LSL front, with Linux builds")
  set(CPACK_PACKAGE_DESCRIPTION [=[
Three MS-DOS utilities of the Velmo remote-access product, real-mode .COM
programs: AUTHMNT edits the dial-in user database (PASSWORD.KEY and
PASSWORD.DTA), AUTHFIX rebuilds that database when AUTHMNT refuses it,
AUTHUSER lists, changes, exports and imports its users from a command line,
KALOVREN finds the PC's serial ports with their UART types, interrupt lines
and modems, and TAVRINE stays resident in front of the NetWare ODI Link
Support Layer.

For Linux: authmaint, authfix and authuser on the same files, byte for
byte; kalovren over a simulated PC; kfcheck, which checks a keyed file
against its format; and dosrun, which runs the .COM programs in an x86
emulator with a small DOS and BIOS of its own.]=])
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
