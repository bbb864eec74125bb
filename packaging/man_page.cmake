# kestrova_add_man_page(SOURCE): SOURCE is a man page with @PROJECT_VERSION@ and
# @KESTROVA_RELEASE_DATE@ in it, named NAME.SECTION.in. Fills those in (the plain page lands
# in the build tree's man/ folder, where the tests read it), compresses it as Debian wants
# (gzip -9n: no name or time stamp in it) and installs it under share/man/manSECTION.
function(kestrova_add_man_page source)
  get_filename_component(page "${source}" NAME_WLE)
  string(REGEX MATCH "[0-9]$" section "${page}")
  set(plain "${PROJECT_BINARY_DIR}/man/${page}")
  set(compressed "${PROJECT_BINARY_DIR}/man/gz/${page}.gz")
  configure_file("${source}" "${plain}" @ONLY)
  add_custom_command(
    OUTPUT "${compressed}"
    COMMAND ${CMAKE_COMMAND} -E copy "${plain}" "${PROJECT_BINARY_DIR}/man/gz/${page}"
    COMMAND gzip -9nf "${PROJECT_BINARY_DIR}/man/gz/${page}"
    DEPENDS "${plain}"
    VERBATIM)
  add_custom_target("man-${page}" ALL DEPENDS "${compressed}")
  install(FILES "${compressed}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man${section}")
endfunction()
