# Installs the build into a scratch prefix and checks that every installed piece is there.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(file
    ${BINDIR}/kestrova
    ${BINDIR}/kestrova-get
    ${MODULEDIR}/kestrova-banner.so
    ${DATADIR}/applications/kestrova.desktop
    ${DATADIR}/icons/hicolor/scalable/apps/kestrova.svg)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# The window loads the browser engine only through its banner module, once it has drawn
# itself: the program's own libraries hold none of the engine's.
execute_process(COMMAND ldd "${PREFIX}/${BINDIR}/kestrova"
                RESULT_VARIABLE status OUTPUT_VARIABLE libraries ERROR_VARIABLE libraries)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ldd failed on the installed kestrova: ${libraries}")
endif()
if(libraries MATCHES "libQt6WebEngine")
  message(FATAL_ERROR "the installed kestrova links Qt WebEngine:\n${libraries}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
