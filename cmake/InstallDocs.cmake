# Run at install time, by `make install` and by CPack alike, so that the man
# page names the folder where this install puts the README: CPack installs
# with its own prefix (/usr), not the build's.
#
# Expects LOXA_BINARY_DIR, LOXA_DOCDIR and LOXA_MANDIR (the last two relative
# to the prefix), set by an install(CODE) before it.

set(work "${LOXA_BINARY_DIR}/install-docs")
file(MAKE_DIRECTORY "${work}")

# Installs `source` gzipped into `folder` under the prefix. -n: no name or
# time stamp in the header, so that builds are reproducible. (file(INSTALL)
# puts DESTDIR before the destination itself.)
function(install_gzipped source folder)
  get_filename_component(name "${source}" NAME)
  execute_process(COMMAND gzip -9n -c "${source}" OUTPUT_FILE "${work}/${name}.gz"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip failed on ${source}")
  endif()
  file(INSTALL "${work}/${name}.gz" DESTINATION "${CMAKE_INSTALL_PREFIX}/${folder}"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

# The man pages, with the README's folder under this prefix.
foreach(name briso.1 loxa.1)
  file(READ "${LOXA_BINARY_DIR}/${name}" page)
  string(REPLACE "@LOXA_INSTALLED_DOCDIR@" "${CMAKE_INSTALL_PREFIX}/${LOXA_DOCDIR}" page "${page}")
  file(WRITE "${work}/${name}" "${page}")
  install_gzipped("${work}/${name}" "${LOXA_MANDIR}/man1")
endforeach()
install_gzipped("${LOXA_BINARY_DIR}/changelog" "${LOXA_DOCDIR}")
