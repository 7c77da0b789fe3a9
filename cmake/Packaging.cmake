# The Debian package, made by `cpack -G DEB` from the install rules of a build tree (scripts/package.sh):
# the three programs, their manual pages, ht4730ctl's bash completion, the service's systemd unit and example
# configuration, the two desktop entries (Chinese and English), the window's
# translations, the icon, the AppStream metadata, and the
# copyright and changelog Debian asks for. Its dependencies come from dpkg-shlibdeps.

# Manual pages and the changelog go in compressed, as Debian keeps them (gzip -n: no name or time inside, so
# the same sources give the same package).
find_program(HT4730_GZIP gzip REQUIRED)
set(ht4730_doc_dir ${CMAKE_BINARY_DIR}/package-doc)
set(ht4730_compressed)
foreach(source IN ITEMS data/man/ht4730-tool.1 data/man/ht4730ctl.1 data/man/ht4730-sim.1 data/debian/changelog)
  get_filename_component(name ${source} NAME)
  set(target ${ht4730_doc_dir}/${name}.gz)
  add_custom_command(OUTPUT ${target}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ht4730_doc_dir}
    COMMAND ${HT4730_GZIP} -9nc ${PROJECT_SOURCE_DIR}/${source} > ${target}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND ht4730_compressed ${target})
endforeach()
add_custom_target(ht4730_package_docs ALL DEPENDS ${ht4730_compressed})

install(FILES ${ht4730_doc_dir}/ht4730-tool.1.gz ${ht4730_doc_dir}/ht4730ctl.1.gz ${ht4730_doc_dir}/ht4730-sim.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Bash completion where bash-completion looks for it by the command's name, loaded when first needed.
install(FILES ${PROJECT_SOURCE_DIR}/data/completion/ht4730ctl DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/data/io.github.ht4730.ht4730_tool.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/data/debian/copyright ${ht4730_doc_dir}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ht4730-tool)

# The service: its systemd unit (where Debian keeps the units of packages) and the example configuration it
# starts on, a conffile so that an upgrade never overwrites the site's own.
install(FILES ${PROJECT_SOURCE_DIR}/data/serve/ht4730-serve.service DESTINATION /lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/data/serve/serve.toml DESTINATION /etc/ht4730)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/data/serve/conffiles)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ht4730-tool)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "HT4730 tool maintainers <maintainers@users.noreply.c-seed-e80cc40e.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "commissioning tools for the HT4730 temperature and humidity display board")
# CPack puts the summary above first and indents these lines under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A Modbus RTU master for the HT4730, HT4730K and HW4730 display boards
on an RS-485 line. ht4730-tool is the technician's window: read the
registers once or polled, write calibrations, alarm limits and the baud
rate, read and change the station address, see every frame as hex.
ht4730ctl does the same from the command line for scripts, logging and
plots. ht4730-sim is a virtual board on a pseudo-terminal for trying
both without hardware.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own texts (a message box's button) in the window's language.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-translations-l10n)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
