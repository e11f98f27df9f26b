# Install rules of tkdrv: the library (libtkdrv.so.MAJOR, or tkdrv.dll with its
# import library and .def), the public header, the exported CMake package
# (find_package(tkdrv CONFIG) gives tkdrv::tkdrv), tkdrv.pc for pkg-config, the
# tools, the example parameter file and the documentation.
#
# Components (one Debian package each, see packaging.cmake):
#   runtime  the shared library
#   dev      header, libtkdrv.so link, CMake package, tkdrv.pc, API docs, examples/host.c
#            (not on Windows: it is a POSIX program)
#   tools    tkhost, tkdrv-sim, tkmqtt, examples/stations.par, README and the user docs
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The header's version macros and the project's version are one number.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/tkdrv/tkdrv.h _tkdrv_header_version
     REGEX "^#define TKDRV_VERSION_(MAJOR|MINOR|PATCH) ")
string(REGEX REPLACE "[^;]*MAJOR ([0-9]+)[^;]*;[^;]*MINOR ([0-9]+)[^;]*;[^;]*PATCH ([0-9]+).*" "\\1.\\2.\\3"
       _tkdrv_header_version "${_tkdrv_header_version}")
if(NOT _tkdrv_header_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "include/tkdrv/tkdrv.h says version ${_tkdrv_header_version}, "
                      "the project ${PROJECT_VERSION}: change both together")
endif()

# Consumers see the public header; inside the build tree (add_subdirectory)
# and after installation alike.
target_include_directories(tkdrv INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
add_library(tkdrv::tkdrv ALIAS tkdrv)

# A project that adds tkdrv with add_subdirectory gets the target above; the
# install rules only when it asks for them.
option(TKDRV_INSTALL "Install tkdrv with the project" ${TKDRV_TOP_LEVEL})
if(NOT TKDRV_INSTALL)
  return()
endif()

set(TKDRV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tkdrv)
set(TKDRV_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/tkdrv)

install(TARGETS tkdrv EXPORT tkdrvTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_SKIP
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
if(NOT WIN32)
  install(TARGETS tkdrv LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev NAMELINK_ONLY)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/include/tkdrv/tkdrv.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tkdrv COMPONENT dev)
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/src/host/tkdrv.def DESTINATION ${CMAKE_INSTALL_LIBDIR}
          COMPONENT dev)
endif()

# The CMake package.
install(EXPORT tkdrvTargets NAMESPACE tkdrv:: DESTINATION ${TKDRV_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tkdrvConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/tkdrvConfig.cmake
                              INSTALL_DESTINATION ${TKDRV_CMAKE_DIR})
# Same major version: the same SONAME and a compatible header.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tkdrvConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tkdrvConfig.cmake ${PROJECT_BINARY_DIR}/tkdrvConfigVersion.cmake
        DESTINATION ${TKDRV_CMAKE_DIR} COMPONENT dev)

# pkg-config; the prefix is found from the file's own place, so the package
# can be installed under any prefix (cmake --install build --prefix DIR).
if(NOT WIN32)
  file(RELATIVE_PATH TKDRV_PC_TO_PREFIX
       /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" TKDRV_PC_TO_PREFIX "${TKDRV_PC_TO_PREFIX}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/tkdrv.pc.in ${PROJECT_BINARY_DIR}/tkdrv.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/tkdrv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT dev)
endif()

# Documentation for integrators.
install(FILES ${PROJECT_SOURCE_DIR}/docs/api.md DESTINATION ${TKDRV_DOC_DIR} COMPONENT dev)
# The example host waits on GetWakeFd with poll: a POSIX program, which the
# Windows DLL (no GetWakeFd) cannot serve.
if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/host.c DESTINATION ${TKDRV_DOC_DIR}/examples
          COMPONENT dev)
endif()

# The tools: the host tool and the station simulator (Linux programs).
if(TARGET tkhost)
  # tkhost loads the driver with dlopen("libtkdrv.so") when the library it was
  # built beside is gone; the tools package gives it that name in a private
  # directory on its run path, so it needs only the runtime package.
  set_target_properties(tkhost PROPERTIES INSTALL_RPATH "\$ORIGIN/../${CMAKE_INSTALL_LIBDIR}/tkdrv")
  install(TARGETS tkhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/tkhost-lib)
  file(CREATE_LINK ../libtkdrv.so.${PROJECT_VERSION_MAJOR} ${PROJECT_BINARY_DIR}/tkhost-lib/libtkdrv.so
       SYMBOLIC)
  install(FILES ${PROJECT_BINARY_DIR}/tkhost-lib/libtkdrv.so
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/tkdrv COMPONENT tools)
endif()
if(TARGET tkdrv-sim)
  install(TARGETS tkdrv-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()
# The MQTT bridge (built where libmosquitto and nlohmann-json are found)
# finds the library the way tkhost does.
if(TARGET tkmqtt)
  set_target_properties(tkmqtt PROPERTIES INSTALL_RPATH "\$ORIGIN/../${CMAKE_INSTALL_LIBDIR}/tkdrv")
  install(TARGETS tkmqtt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/examples/stations.par DESTINATION ${TKDRV_DOC_DIR}/examples
        COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${TKDRV_DOC_DIR} COMPONENT tools)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${TKDRV_DOC_DIR} COMPONENT tools
        PATTERN api.md EXCLUDE)
