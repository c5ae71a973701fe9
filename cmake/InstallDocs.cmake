# Run at install time, by `make install` and by CPack alike, so that the man
# page names the folder where this install puts the README: CPack installs
# with its own prefix (/usr), not the build's.
#
# Expects LOXA_SOURCE_DIR, LOXA_BINARY_DIR, LOXA_DOCDIR and LOXA_MANDIR
# (relative to the prefix), set by an install(CODE) before it.

set(work "${LOXA_BINARY_DIR}/install-docs")
file(MAKE_DIRECTORY "${work}")

# The man page, with the README's folder under this prefix, gzipped.
file(READ "${LOXA_BINARY_DIR}/briso.1" page)
string(REPLACE "@LOXA_INSTALLED_DOCDIR@" "${CMAKE_INSTALL_PREFIX}/${LOXA_DOCDIR}" page "${page}")
file(WRITE "${work}/briso.1" "${page}")

foreach(pair "briso.1;${LOXA_MANDIR}/man1" "changelog;${LOXA_DOCDIR}")
  list(GET pair 0 name)
  list(GET pair 1 folder)
  if(name STREQUAL "changelog")
    configure_file("${LOXA_BINARY_DIR}/changelog" "${work}/changelog" COPYONLY)
  endif()
  # -n: no name or time stamp in the header, so that builds are reproducible.
  execute_process(COMMAND gzip -9n -c "${work}/${name}" OUTPUT_FILE "${work}/${name}.gz"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip failed on ${name}")
  endif()
  # (file(INSTALL) puts DESTDIR before the destination itself.)
  file(INSTALL "${work}/${name}.gz" DESTINATION "${CMAKE_INSTALL_PREFIX}/${folder}"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
