# The Debian package, built by `cpack -G DEB` in the build folder from what `cmake --install`
# installs: kestrova_<version>_<arch>.deb, its version the one project() names.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrova)
set(CPACK_PACKAGE_VENDOR "Kestrova maintainers")
set(CPACK_PACKAGE_CONTACT "Kestrova maintainers <maintainers@kestrova.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download every form a patent office forms page lists")
# Lines as the package's long description shows them (Debian wants them under 80 columns).
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Kestrova reads the forms-download page of a patent office web site and saves"
  "every application form it lists into a local folder, one file per form, named"
  "after the form's title and date. Forms already there are skipped, and a form"
  "takes its final name only once it has arrived completely."
  "."
  "The package holds the window (kestrova), the same run from the command line"
  "for cron and scripts (kestrova-get), and a systemd user timer for a nightly"
  "run.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What dpkg-shlibdeps cannot see: Qt loads its display plugins at run time.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# The window's texts are Chinese; the nightly run's notifications go out through notify-send.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, libnotify-bin")

include(CPack)
