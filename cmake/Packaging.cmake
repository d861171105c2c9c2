# Installing every program with its man page, shell completion, MIME type, desktop entry,
# udev rule, programmer list, programmer firmware and documentation, and the Debian package
# built from that install by CPack:
#   cmake --build --preset ci && (cd build/ci && cpack)
include(GNUInstallDirs)

set(_dist ${PROJECT_SOURCE_DIR}/dist)
set(CW_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/cardwright)

foreach(_tool cardwright-cli cardsim vupgen)
  if(TARGET ${_tool})
    install(TARGETS ${_tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Man pages: roff in dist/man, compressed at build time (without a time stamp, so that the
# same sources give the same package).
find_program(CW_GZIP gzip REQUIRED)
set(_man_out)
foreach(_page cardwright cardwright-cli cardsim vupgen)
  if(_page STREQUAL "cardwright" AND NOT TARGET cardwright)
    continue()
  endif()
  set(_in ${_dist}/man/${_page}.1)
  set(_gz ${CMAKE_BINARY_DIR}/dist/man/${_page}.1.gz)
  add_custom_command(OUTPUT ${_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/dist/man
    COMMAND sh -c "'${CW_GZIP}' -9n < '${_in}' > '${_gz}'"
    DEPENDS ${_in}
    COMMENT "Compressing man page ${_page}.1"
    VERBATIM)
  list(APPEND _man_out ${_gz})
endforeach()

set(_changelog_gz ${CMAKE_BINARY_DIR}/dist/changelog.gz)
add_custom_command(OUTPUT ${_changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/dist
  COMMAND sh -c "'${CW_GZIP}' -9n < '${_dist}/deb/changelog' > '${_changelog_gz}'"
  DEPENDS ${_dist}/deb/changelog
  VERBATIM)
add_custom_target(cw_dist_files ALL DEPENDS ${_man_out} ${_changelog_gz})
install(FILES ${_man_out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${_dist}/completion/cardwright-cli ${_dist}/completion/cardsim
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${_dist}/mime/cardwright.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
if(EXISTS ${_dist}/udev/70-cardwright.rules)
  install(FILES ${_dist}/udev/70-cardwright.rules DESTINATION lib/udev/rules.d)
endif()

# The system's programmer list, with the load line for bare FX2LP boards, and the firmware
# image it names (built by sdcc, firmware/CMakeLists.txt). The list is a configuration file
# under /etc: the package marks it a conffile, so a list the administrator changed is kept
# on upgrade. Without sdcc there is no image, and installing (or packaging) fails saying so.
install(FILES ${_dist}/config/programmers.conf DESTINATION /etc/cardwright)
if(CW_FX2_IMAGE)
  install(FILES ${CW_FX2_IMAGE} DESTINATION ${CMAKE_INSTALL_DATADIR}/cardwright/firmware)
else()
  install(CODE "message(FATAL_ERROR \"The FX2LP firmware image was not built: install sdcc \
(scripts/install-deps.sh), then configure and build again.\")")
endif()
set(_conffiles ${CMAKE_BINARY_DIR}/dist/deb/conffiles)
file(WRITE ${_conffiles} "/etc/cardwright/programmers.conf\n")

# Documentation for the person who makes cards, and the package's copyright and changelog.
set(CW_COPYRIGHT_YEARS "2026" CACHE STRING "Years of the copyright notice in the package")
configure_file(${_dist}/deb/copyright.in ${CMAKE_BINARY_DIR}/dist/copyright @ONLY)
# The man pages point to the JSON output's and the job records' descriptions and schemas.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/user-guide.md
              ${PROJECT_SOURCE_DIR}/docs/cli-json.md ${PROJECT_SOURCE_DIR}/docs/cli-json.schema.json
              ${PROJECT_SOURCE_DIR}/docs/job-record.md
              ${PROJECT_SOURCE_DIR}/docs/job-record.schema.json
              ${CMAKE_BINARY_DIR}/dist/copyright ${_changelog_gz}
        DESTINATION ${CW_DOC_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/images/ DESTINATION ${CW_DOC_DIR}/images
        FILES_MATCHING PATTERN "*.png")

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cardwright)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${CW_COMPANY_NAME}")
set(CPACK_PACKAGE_CONTACT "Cardwright maintainers <${CW_SUPPORT_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "make updater cards from Vup update data files")
set(CPACK_PACKAGE_DESCRIPTION
  "Cardwright takes one update data file (a package in the Vup record format),
repackages it into a fresh Vup file, checks that file from end to end and
writes it to a raw NAND flash data card in a USB card programmer: card
identification, bad block table, erase, page-by-page write with error
correction and read-back verification.

The package holds the dialog program cardwright, the terminal tool
cardwright-cli, the simulated programmer bench tool cardsim and the test
file generator vupgen, with man pages, bash completion and a MIME type for
update files, and the open programmer firmware for FX2LP boards with the
programmer list that loads it.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_conffiles})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
