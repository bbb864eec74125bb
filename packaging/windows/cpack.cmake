# The Windows packages, made by `cpack --preset windows` in the cross build folder:
# - kestrova-<version>-win64.zip, holding one folder with the programs, README-windows.txt and
#   LICENSE.txt;
# - kestrova-<version>-win64-setup.exe, an installer of the same files for the user who runs
#   it, without administrator rights (packaging/windows/NSIS.template.in).
# The texts get Windows line ends, for every editor a Windows machine has.
configure_file(${CMAKE_CURRENT_LIST_DIR}/README-windows.txt
               ${PROJECT_BINARY_DIR}/packaging/README-windows.txt @ONLY NEWLINE_STYLE CRLF)
# (The licence holds no @NAME@ that configuring could replace.)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/packaging/LICENSE.txt @ONLY
               NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/packaging/README-windows.txt
              ${PROJECT_BINARY_DIR}/packaging/LICENSE.txt
        DESTINATION .)

# NSIS64 differs from NSIS only in where CPack looks for makensis on a Windows machine; the
# installer is 64-bit through the template's Target.
set(CPACK_GENERATOR ZIP NSIS64)
set(CPACK_PACKAGE_NAME kestrova)
set(CPACK_PACKAGE_VENDOR "Kestrova maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download every form a patent office forms page lists")
set(CPACK_PACKAGE_FILE_NAME kestrova-${PROJECT_VERSION}-win64)
set(CPACK_STRIP_FILES ON)
# The values go to CPack as they are written here: the installer's are full of backslashes.
set(CPACK_VERBATIM_VARIABLES ON)

# The installer. Its name is set per generator in cpack_generator.cmake.
set(CPACK_KESTROVA_INSTALLER_NAME kestrova-${PROJECT_VERSION}-win64-setup)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_generator.cmake)
# CPack takes NSIS.template.in from here rather than its own.
set(CPACK_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
# %LOCALAPPDATA%\Programs\Kestrova: Windows' folder for programs installed for one user.
set(CPACK_NSIS_INSTALL_ROOT "$LOCALAPPDATA\\Programs")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Kestrova)
set(CPACK_NSIS_DISPLAY_NAME Kestrova)
set(CPACK_NSIS_PACKAGE_NAME "Kestrova ${PROJECT_VERSION}")
set(CPACK_NSIS_URL_INFO_ABOUT ${PROJECT_HOMEPAGE_URL})
set(CPACK_NSIS_UNINSTALL_NAME Uninstall)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
# The programs' icon on the installer and the uninstaller too.
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/packaging/windows/kestrova.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/packaging/windows/kestrova.ico)
# The window gets a shortcut of its own straight in the user's Programs menu, not in a folder
# as CPACK_PACKAGE_EXECUTABLES would make; kestrova-get.exe, run from a console or Task
# Scheduler, gets none.
if(TARGET kestrova)
  set(CPACK_KESTROVA_SHORTCUT_NAME Kestrova)
  set(CPACK_KESTROVA_SHORTCUT_TARGET kestrova.exe)
endif()
include(CPack)
