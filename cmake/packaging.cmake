# Packages made with CPack (run `cpack` in the build directory):
#   Linux: three Debian packages (Debian 12 names and dependencies)
#     libtkdrv5      the shared library
#     libtkdrv-dev   header, libtkdrv.so, CMake package, tkdrv.pc, docs/api.md, examples/host.c
#     tkdrv-tools    tkhost, tkdrv-sim, tkmqtt, the example parameter file, README and docs
#   32-bit Windows (preset win32): one zip, tkdrv-VERSION-win32.zip, with
#     bin/tkdrv.dll, lib/tkdrv.dll.a (import library), lib/tkdrv.def, the header,
#     the CMake package and the docs.
# Only for tkdrv itself: a project that adds it with add_subdirectory keeps
# its own packages.
if(NOT TKDRV_TOP_LEVEL)
  return()
endif()

set(CPACK_PACKAGE_NAME tkdrv)
set(CPACK_PACKAGE_VENDOR "tkdrv developers")
set(CPACK_PACKAGE_CONTACT "tkdrv developers <tkdrv@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Communication driver for Zelmor telemetry stations on one serial line")
set(CPACK_PACKAGE_DESCRIPTION
    "A process-control host loads the driver library, hands it a parameter file and reads and
writes numbered channels; the driver polls up to 100 telemetry stations on one serial
line, queues the host's requests and keeps their history.")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES OFF)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_COMPONENTS_ALL runtime dev tools)
  set(CPACK_PACKAGE_FILE_NAME tkdrv-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime dev tools)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(_tkdrv_deb_version "${PROJECT_VERSION}-1")
  set(_tkdrv_runtime libtkdrv${PROJECT_VERSION_MAJOR})

  # The shared library: its dependencies come from dpkg-shlibdeps, and it
  # announces itself in a shlibs file (ldconfig runs on install and removal).
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${_tkdrv_runtime})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
      "Zelmor telemetry station driver - shared library\n${CPACK_PACKAGE_DESCRIPTION}")

  set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtkdrv-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${_tkdrv_runtime} (= ${_tkdrv_deb_version})")
  set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "cmake, pkg-config")
  set(CPACK_COMPONENT_DEV_DESCRIPTION
      "Zelmor telemetry station driver - development files\nThe C header, the CMake package (find_package(tkdrv)), tkdrv.pc and the API guide\nwith an example host.")

  # tkhost and tkmqtt load the library at run time, so the dependency is
  # spelled out (libmosquitto's comes from dpkg-shlibdeps).
  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME tkdrv-tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${_tkdrv_runtime} (= ${_tkdrv_deb_version})")
  set(CPACK_COMPONENT_TOOLS_DESCRIPTION
      "Zelmor telemetry station driver - host tool, simulator and MQTT bridge\ntkhost runs the driver from the command line; tkdrv-sim plays stations on a\npseudo-terminal; tkmqtt publishes the line's channels to an MQTT broker and\ntakes writes from it.")
endif()

include(CPack)
