# Install layout and the Debian package of the normal (shared) build: the binary and
# its manual page; dependencies are read from the binary, so a build that links more
# libraries (or ISA-L) names them without an edit here.
include(GNUInstallDirs)
install(TARGETS varnotek RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian installs manual pages compressed; -n keeps the package reproducible.
find_program(VARNOTEK_GZIP gzip REQUIRED)
set(manpage_source ${CMAKE_CURRENT_SOURCE_DIR}/man/varnotek.1)
set(manpage_gz ${CMAKE_CURRENT_BINARY_DIR}/varnotek.1.gz)
add_custom_command(OUTPUT ${manpage_gz}
  COMMAND ${CMAKE_COMMAND} -E copy ${manpage_source} ${CMAKE_CURRENT_BINARY_DIR}/varnotek.1
  COMMAND ${VARNOTEK_GZIP} -9 -n -f ${CMAKE_CURRENT_BINARY_DIR}/varnotek.1
  DEPENDS ${manpage_source}
  VERBATIM)
add_custom_target(varnotek_manpage ALL DEPENDS ${manpage_gz})
install(FILES ${manpage_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME varnotek)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "nginx access logs to a summary or a Timesketch CSV timeline")
set(CPACK_PACKAGE_DESCRIPTION
  "Reads nginx access logs (plain, rotated and compressed, or a whole log directory),\
 selects entries by status, client, method, user agent, URL and time, and prints a\
 summary or writes the entries as a CSV timeline for Timesketch.")
set(CPACK_PACKAGE_CONTACT "Seed 4e341240 maintainers <maintainers@users.noreply.c-seed-4e341240.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)
