# What `cmake --install` puts into the prefix, and the Debian package made
# from it by `cpack -G DEB`. Test programs and test helpers are never
# installed. Parts built only on some machines (the Java bridge) are
# installed when their targets exist.
include(CMakePackageConfigHelpers)

set(OMBRASIL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ombrasil)

# The shared library with its SONAME links, and the public header.
install(TARGETS ombrasil EXPORT ombrasilTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/ombrasil/ombrasil.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ombrasil)

# pkg-config: the file finds its prefix from its own place, so an installed
# tree may be moved.
file(RELATIVE_PATH OMBRASIL_PC_PREFIX_FROM_PCDIR
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" OMBRASIL_PC_PREFIX_FROM_PCDIR "${OMBRASIL_PC_PREFIX_FROM_PCDIR}")
configure_file(cmake/ombrasil.pc.in ${CMAKE_CURRENT_BINARY_DIR}/ombrasil.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ombrasil.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# CMake package: find_package(ombrasil CONFIG) -> ombrasil::ombrasil.
install(EXPORT ombrasilTargets NAMESPACE ombrasil:: DESTINATION ${OMBRASIL_CMAKE_DIR})
configure_package_config_file(cmake/ombrasilConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/ombrasilConfig.cmake INSTALL_DESTINATION ${OMBRASIL_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ombrasilConfigVersion.cmake
  VERSION ${OMBRASIL_VERSION_TEXT} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ombrasilConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/ombrasilConfigVersion.cmake DESTINATION ${OMBRASIL_CMAKE_DIR})

# The Java bridge: its library, the jar and the Java sources.
if(TARGET ombrasil_jni)
  install(TARGETS ombrasil_jni LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
if(TARGET ombrasil_java)
  get_target_property(ombrasil_jar ombrasil_java JAR_FILE)
  if(ombrasil_jar)
    install(FILES ${ombrasil_jar} DESTINATION ${CMAKE_INSTALL_DATADIR}/java)
  endif()
endif()
if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/java)
  install(DIRECTORY java/ DESTINATION ${CMAKE_INSTALL_DATADIR}/ombrasil/java
    FILES_MATCHING PATTERN "*.java")
endif()

# The Python package installs itself with its own rule (python/).

# The command-line client and the emulator.
if(TARGET ombrasil_cli)
  install(TARGETS ombrasil_cli ombrasil_emulator RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES tools/emulator/seed.example.json
    DESTINATION ${CMAKE_INSTALL_DATADIR}/ombrasil/emulator)
endif()

# cpack -G DEB
set(CPACK_PACKAGE_NAME ombrasil)
set(CPACK_PACKAGE_VERSION ${OMBRASIL_VERSION_TEXT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Client library for the vendor's licensing and usage service, with its CLI and emulator")
set(CPACK_PACKAGE_CONTACT "ombrasil maintainers <ombrasil@localhost>")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
