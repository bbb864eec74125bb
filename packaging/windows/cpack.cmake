# The Windows zip, made by `cpack -G ZIP` in the cross build folder:
# kestrova-<version>-win64.zip, holding one folder with kestrova-get.exe, README-windows.txt and
# LICENSE.txt. The texts get Windows line ends, for every editor a Windows machine has.
configure_file(${CMAKE_CURRENT_LIST_DIR}/README-windows.txt
               ${PROJECT_BINARY_DIR}/packaging/README-windows.txt @ONLY NEWLINE_STYLE CRLF)
# (The licence holds no @NAME@ that configuring could replace.)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/packaging/LICENSE.txt @ONLY
               NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/packaging/README-windows.txt
              ${PROJECT_BINARY_DIR}/packaging/LICENSE.txt
        DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kestrova)
set(CPACK_PACKAGE_VENDOR "Kestrova maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download every form a patent office forms page lists")
set(CPACK_PACKAGE_FILE_NAME kestrova-${PROJECT_VERSION}-win64)
set(CPACK_STRIP_FILES ON)
include(CPack)
