# What a Windows build of the engine and kestrova-get needs besides the compiler: the Windows
# API it is written against, and where its libraries come from when cross-built on Debian.

# Windows 10 and later, the wide-character API wherever a TCHAR API is reached by accident,
# and no min/max macros in the way of std::min and std::max.
add_compile_definitions(_WIN32_WINNT=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

if(NOT CMAKE_CROSSCOMPILING)
  return()
endif()

# libcurl (with nghttp2), libpsl and libxml2, static, as scripts/windows-deps.sh builds them;
# found through their .pc files and nothing else, so that a Linux library can never slip in.
# nghttp2 comes in through libcurl.pc's private libraries; no header of ours includes
# nghttp2.h, so NGHTTP2_STATICLIB matters only to libcurl's own build, which has it.
set(KESTROVA_WINDOWS_DEPS ${CMAKE_BINARY_DIR}/deps CACHE PATH
    "Prefix of the static libcurl, nghttp2, libpsl and libxml2 (scripts/windows-deps.sh PREFIX)")
foreach(pc libcurl libnghttp2 libpsl libxml-2.0)
  if(NOT EXISTS ${KESTROVA_WINDOWS_DEPS}/lib/pkgconfig/${pc}.pc)
    message(FATAL_ERROR "No ${pc}.pc under ${KESTROVA_WINDOWS_DEPS}: build the dependencies "
                        "first with scripts/windows-deps.sh ${KESTROVA_WINDOWS_DEPS}")
  endif()
endforeach()
list(APPEND CMAKE_FIND_ROOT_PATH ${KESTROVA_WINDOWS_DEPS})
# pkg-config's answers are cached; when the libraries are rebuilt differently (another version,
# another library among libcurl's, as nghttp2 once was), every module is looked up again, and
# a build re-runs this configuration by itself.
set(deps_stamp "")
if(EXISTS ${KESTROVA_WINDOWS_DEPS}/.stamp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KESTROVA_WINDOWS_DEPS}/.stamp)
  file(READ ${KESTROVA_WINDOWS_DEPS}/.stamp deps_stamp)
endif()
if(NOT deps_stamp STREQUAL "$CACHE{KESTROVA_WINDOWS_DEPS_STAMP}")
  get_cmake_property(cached CACHE_VARIABLES)
  foreach(variable ${cached})
    if(variable MATCHES "^__pkg_config_checked_")
      unset(${variable} CACHE)
    endif()
  endforeach()
  set(KESTROVA_WINDOWS_DEPS_STAMP "${deps_stamp}" CACHE INTERNAL
      "The .stamp of the libraries that pkg-config's cached answers are about")
endif()

# The window needs Qt for Windows, which Debian does not ship: scripts/windows-qt.sh builds it
# (static) and prints where. Qt's tools (moc, rcc) are the Linux ones of the same version.
option(KESTROVA_WINDOW "Build the window too (needs KESTROVA_WINDOWS_QT)" OFF)
set(KESTROVA_WINDOWS_QT "" CACHE PATH "Qt for Windows, as scripts/windows-qt.sh prints it")
if(KESTROVA_WINDOW)
  if(NOT EXISTS ${KESTROVA_WINDOWS_QT}/lib/cmake/Qt6/Qt6Config.cmake)
    message(FATAL_ERROR "No Qt for Windows under '${KESTROVA_WINDOWS_QT}': build it with "
                        "scripts/windows-qt.sh and pass what it prints as KESTROVA_WINDOWS_QT")
  endif()
  list(APPEND CMAKE_FIND_ROOT_PATH ${KESTROVA_WINDOWS_QT})
  list(APPEND CMAKE_PREFIX_PATH ${KESTROVA_WINDOWS_QT})
  file(GLOB host_tools_config LIST_DIRECTORIES true /usr/lib/*/cmake/Qt6CoreTools)
  if(NOT host_tools_config)
    message(FATAL_ERROR "Qt's host tools are not installed (Debian: qt6-base-dev-tools)")
  endif()
  list(GET host_tools_config 0 host_tools_config)
  get_filename_component(host_cmake_dir ${host_tools_config} DIRECTORY)
  set(QT_HOST_PATH /usr CACHE PATH "Where Qt's host tools are")
  set(QT_HOST_PATH_CMAKE_DIR ${host_cmake_dir} CACHE PATH "The host tools' CMake packages")
endif()
set(ENV{PKG_CONFIG_LIBDIR} ${KESTROVA_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
# A static library's .pc lists what links with it (ws2_32, crypt32, ...) only for --static.
set(PKG_CONFIG_ARGN --static)
set(PKG_CONFIG_USE_CMAKE_PREFIX_PATH OFF)

# nlohmann_json is header-only: Debian's headers and CMake package serve the cross build too.
# They are reached through a folder of links that holds nothing else, because the package's
# include folder is /usr/include, whose C library headers must never reach the cross compiler.
set(KESTROVA_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
find_path(KESTROVA_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
find_file(KESTROVA_NLOHMANN_CONFIG nlohmann_jsonConfig.cmake PATHS /usr/share/cmake/nlohmann_json
          /usr/lib/cmake/nlohmann_json NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT KESTROVA_NLOHMANN_INCLUDE OR NOT KESTROVA_NLOHMANN_CONFIG)
  message(FATAL_ERROR "nlohmann_json's headers and CMake package are not installed "
                      "(Debian: nlohmann-json3-dev)")
endif()
file(MAKE_DIRECTORY ${KESTROVA_HOST_HEADERS}/include ${KESTROVA_HOST_HEADERS}/share/cmake/nlohmann_json)
file(CREATE_LINK ${KESTROVA_NLOHMANN_INCLUDE}/nlohmann ${KESTROVA_HOST_HEADERS}/include/nlohmann
     SYMBOLIC)
# The package takes the folder three above its own for the prefix of its headers: here, the
# folder of links.
get_filename_component(nlohmann_config_dir ${KESTROVA_NLOHMANN_CONFIG} DIRECTORY)
file(GLOB nlohmann_config_files ${nlohmann_config_dir}/*.cmake)
foreach(file ${nlohmann_config_files})
  get_filename_component(name ${file} NAME)
  file(CREATE_LINK ${file} ${KESTROVA_HOST_HEADERS}/share/cmake/nlohmann_json/${name} SYMBOLIC)
endforeach()
list(APPEND CMAKE_FIND_ROOT_PATH ${KESTROVA_HOST_HEADERS})
set(nlohmann_json_DIR ${KESTROVA_HOST_HEADERS}/share/cmake/nlohmann_json CACHE PATH
    "nlohmann_json's CMake package (links to the host's)" FORCE)
