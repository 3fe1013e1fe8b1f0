# Runs at install time (install(CODE) in cmake/Packaging.cmake), when the prefix
# is final: fills the version and the installed paths into each manual page and
# compresses it as Debian ships manual pages (gzip -9n: no name, no time stamp).
# In: MVX_MAN_SOURCE_DIR, MVX_MAN_PAGES, MVX_MAN_VERSION, MVX_MANDIR, MVX_DATADIR, MVX_DOCDIR.
set(MORVANIX_VERSION "${MVX_MAN_VERSION}")
set(MORVANIX_DATADIR "${CMAKE_INSTALL_PREFIX}/${MVX_DATADIR}/morvanix")
set(MORVANIX_DOCDIR "${CMAKE_INSTALL_PREFIX}/${MVX_DOCDIR}")
set(mvx_man_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${MVX_MANDIR}/man1")
file(MAKE_DIRECTORY "${mvx_man_dir}")
foreach(mvx_page IN LISTS MVX_MAN_PAGES)
  set(mvx_target "${mvx_man_dir}/${mvx_page}.1")
  message(STATUS "Installing: ${mvx_target}.gz")
  configure_file("${MVX_MAN_SOURCE_DIR}/${mvx_page}.1" "${mvx_target}" @ONLY)
  execute_process(COMMAND gzip -9nf "${mvx_target}" RESULT_VARIABLE mvx_status)
  if(NOT mvx_status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${mvx_target}")
  endif()
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${mvx_target}.gz")
endforeach()
