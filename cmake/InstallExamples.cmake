# Runs at install time (install(CODE) in cmake/Packaging.cmake), when the prefix
# is final: the examples of contrib/, the service unit with the installed path
# of the program filled in.
# In: MVX_CONTRIB_DIR, MVX_BINDIR, MVX_DOCDIR.
set(MORVANIX_BINDIR "${CMAKE_INSTALL_PREFIX}/${MVX_BINDIR}")
set(mvx_examples "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${MVX_DOCDIR}/examples")
file(MAKE_DIRECTORY "${mvx_examples}")
message(STATUS "Installing: ${mvx_examples}/drivehost.service")
configure_file("${MVX_CONTRIB_DIR}/systemd/drivehost.service" "${mvx_examples}/drivehost.service" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${mvx_examples}/drivehost.service")
