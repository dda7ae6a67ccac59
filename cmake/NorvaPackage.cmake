# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package, made by CPack from this build tree (`cpack -G DEB`, or scripts/package.sh):
# what `cmake --install` installs, under /usr.
include_guard(GLOBAL)

set(CPACK_PACKAGE_NAME norva)
set(CPACK_PACKAGE_VENDOR "Norva")
# The version of the program's own version note (NORVA_FILE_VERSION), as the About box shows it.
set(CPACK_PACKAGE_VERSION ${NORVA_FILE_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pilot the school natural radioactivity counter")
# Lines of at most 80 characters, as Debian wants them.
set(CPACK_PACKAGE_DESCRIPTION "Norva drives the natural radioactivity counter of a school physics lab on
a serial port: it polls the counter at a chosen period and fills a table with
the counts, plots them with their statistics (mean, standard deviation, Poisson
law test), saves them for Regressi or a spreadsheet, and shares them with the
other stations of the room, over the local network or an MQTT broker. Every
reading is kept in a journal as it arrives. The interface is in French.")
# The project's mailbox placeholder: example.org is reserved for such use (RFC 2606).
set(CPACK_PACKAGE_CONTACT "Norva project <norva@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: from the libraries the program, its tools and its plot library link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opened only when used: MQTT at the first link, Wine for Regressi as a Windows program. The
# window's captions fit their controls with the metrics of Liberation Sans.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libmosquitto1, fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wine")
# Purging removes the machine registry that the administrator writes as root; with a postrm dpkg
# keeps the package's record after a removal (state rc), so that `apt-get purge norva` finds it.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
