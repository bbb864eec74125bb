# Read by cpack once for each generator: the installer is named apart from the zip.
if(CPACK_GENERATOR MATCHES "^NSIS")
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_KESTROVA_INSTALLER_NAME}")
endif()
