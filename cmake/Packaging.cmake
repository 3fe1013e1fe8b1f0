# Installation beyond the executable and its tool links: the manual pages, the
# examples, and the Debian package (cpack -G DEB in the build directory).

# Every tool has its manual page in section 1.
foreach(tool IN LISTS MORVANIX_TOOL_NAMES)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/man/${tool}.1)
    message(FATAL_ERROR "the tool ${tool} has no manual page man/${tool}.1")
  endif()
endforeach()
find_program(MORVANIX_GZIP gzip REQUIRED)
install(CODE "
  set(MVX_MAN_SOURCE_DIR \"${PROJECT_SOURCE_DIR}/man\")
  set(MVX_MAN_PAGES \"${MORVANIX_TOOL_NAMES}\")
  set(MVX_MAN_VERSION \"${MORVANIX_VERSION}\")
  set(MVX_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
  set(MVX_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  set(MVX_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/InstallManPages.cmake\")
")

install(CODE "
  set(MVX_CONTRIB_DIR \"${PROJECT_SOURCE_DIR}/contrib\")
  set(MVX_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(MVX_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/InstallExamples.cmake\")
")
install(FILES
  ${PROJECT_SOURCE_DIR}/contrib/systemd/drivehost.env
  ${PROJECT_SOURCE_DIR}/contrib/udev/60-morvanix.rules
  ${PROJECT_SOURCE_DIR}/contrib/README
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvanix)
set(CPACK_PACKAGE_VENDOR "Morvanix")
set(MORVANIX_MAINTAINER "Morvanix developers" CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${MORVANIX_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Atari 8-bit SIO server, disk transfer and disk image tools")
set(CPACK_PACKAGE_DESCRIPTION "Connects a Linux PC to an Atari 8-bit computer over its serial bus (SIO).
drivehost serves disk images, host directories, a printer and a remote control
to the Atari (kernel driver, or NetSIO for emulators); drivectl controls a
running drivehost from the shell; diskpump copies real floppies; lsdisk,
treepack, trackify and tracklist list, build and convert disk images; diskfile
takes files out of images and puts them in.")
# Debian sorts "~" before everything, so 0.30~pre3 comes before the release 0.30.
string(REPLACE "-" "~" CPACK_DEBIAN_PACKAGE_VERSION "${MORVANIX_VERSION}")
set(CPACK_PACKAGE_VERSION "${CPACK_DEBIAN_PACKAGE_VERSION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The printer models draw with this face (cairo finds it through fontconfig).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
