# What `cmake --install` puts where on Linux, and the .deb that CPack makes of
# it (make deb). Everything the desktop finds the program by carries one id,
# APP_ID (CMakeLists.txt): the desktop file's name, the metainfo's id and the
# icons' name.
include(GNUInstallDirs)

set(DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/vosgrave)

# CHANGELOG.md tells the releases (packaging/ReleaseNotes.cmake): its latest
# must be of this version, and gives its date to the metainfo and the man
# pages; Debian's changelog and the metainfo's release notes are made from it.
set(PACKAGE_MAINTAINER "The Vosgrave developers <maintainers@vosgrave.org>")
set(CHANGELOG ${PROJECT_BINARY_DIR}/changelog)
include(${PROJECT_SOURCE_DIR}/packaging/ReleaseNotes.cmake)
vosgrave_release_notes(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${CHANGELOG} "${PACKAGE_MAINTAINER}")
if(NOT RELEASE_VERSION STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "The latest release of CHANGELOG.md is ${RELEASE_VERSION}, not ${PROJECT_VERSION}")
endif()

install(TARGETS vosgrave vosgrave-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${PROJECT_SOURCE_DIR}/res/${APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${PROJECT_SOURCE_DIR}/res/${APP_ID}.metainfo.xml.in ${PROJECT_BINARY_DIR}/${APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/res/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# Man pages compressed, as man finds them in a Debian system's own packages.
# Both carry the one Limit section.
file(READ ${PROJECT_SOURCE_DIR}/man/limit-table.roff LIMIT_TABLE)
string(STRIP "${LIMIT_TABLE}" LIMIT_TABLE)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/man/limit-table.roff)
set(man_pages)
foreach(page vosgrave.1 vosgrave-cli.1)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.in ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.gz
    COMMAND gzip -9 -n -c ${PROJECT_BINARY_DIR}/man/${page} > ${PROJECT_BINARY_DIR}/man/${page}.gz
    DEPENDS ${PROJECT_BINARY_DIR}/man/${page} VERBATIM)
  list(APPEND man_pages ${PROJECT_BINARY_DIR}/man/${page}.gz)
endforeach()
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Debian's places for the licence and the changelog, which serve an
# installation from source as well.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${DOC_DIR} RENAME copyright)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
  COMMAND gzip -9 -n -c ${CHANGELOG} > ${PROJECT_BINARY_DIR}/changelog.gz
  DEPENDS ${CHANGELOG} VERBATIM)
add_custom_target(compressed-docs ALL DEPENDS ${man_pages} ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${DOC_DIR})

# Listening at login without a window. The unit names the tool by its full
# path, so it is written at install time, for the prefix of that install
# (cmake --install --prefix, or /usr in the package).
install(CODE "
  set(CMAKE_INSTALL_FULL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/res/vosgrave-listen.service.in\"
    \"${PROJECT_BINARY_DIR}/install/vosgrave-listen.service\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\" TYPE FILE
    FILES \"${PROJECT_BINARY_DIR}/install/vosgrave-listen.service\")
")
install(FILES ${PROJECT_SOURCE_DIR}/res/vosgrave-autostart.desktop DESTINATION ${DOC_DIR}/examples)

# make deb: the package's dependencies are those dpkg-shlibdeps finds for the
# shared libraries the two programs really link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vosgrave)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Vosgrave developers")
set(CPACK_PACKAGE_CONTACT "${PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sound-activated recorder in the notification area")
# The summary is the description's first line; these lines follow it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Vosgrave keeps one audio input open and listens. Whenever something is heard
it writes a WAV file that begins a few seconds before the first sound and ends
a few seconds after the last one; while all is quiet, nothing is written. Each
stretch of activity gives one file, in one folder per day, named by the time
it began.
.
The tray icon shows whether the input is closed, listening or recording; the
Setup dialog holds every setting, a live input meter and the Open/Close
button. Two modes decide what is heard: Peak, a sample louder than the Limit,
and S/N, a noise squelch for a radio receiver's audio output.
.
vosgrave-cli is the same recorder without a window: live from an input
device, or over an existing audio file of any format libsndfile reads. A
systemd user unit runs it at login.")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://vosgrave.org/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's plugin for a Wayland session, without which a Wayland-only desktop
# cannot show the program, and a font with the metrics of the dialogs' own
# (app/qt/DialogFont.cpp), without which their texts are cut or spaced out.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, fonts-ipafont-gothic | fonts-vlgothic | fonts-noto-cjk")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The install runs with DESTDIR set and the prefix /usr, so that what is
# written at install time names /usr, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
