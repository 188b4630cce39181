# The installed tree is complete and usable: cmake --install into a
# temporary prefix, then examples/ built against it with find_package and
# with pkg-config, and run. The Debian package holds the same files.
if(OMBRASIL_SANITIZE STREQUAL "address")
  set(install_test_flags "-fsanitize=address,undefined")
elseif(OMBRASIL_SANITIZE STREQUAL "undefined")
  set(install_test_flags "-fsanitize=undefined")
elseif(OMBRASIL_SANITIZE STREQUAL "thread")
  set(install_test_flags "-fsanitize=thread")
else()
  set(install_test_flags "")
endif()

add_test(NAME install_tree
  COMMAND ${CMAKE_COMMAND}
    -DBUILD_DIR=${PROJECT_BINARY_DIR}
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install_tree
    -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
    -DC_COMPILER=${CMAKE_C_COMPILER}
    -DC_FLAGS=${install_test_flags}
    -DTOOLS=${OMBRASIL_BUILD_TOOLS}
    -P ${CMAKE_CURRENT_LIST_DIR}/scripts/install_tree_test.cmake)

find_program(DPKG_DEB dpkg-deb)
if(DPKG_DEB)
  add_test(NAME install_deb_package
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/deb_package
      -DDPKG_DEB=${DPKG_DEB}
      -DTOOLS=${OMBRASIL_BUILD_TOOLS}
      -P ${CMAKE_CURRENT_LIST_DIR}/scripts/deb_package_test.cmake)
endif()
