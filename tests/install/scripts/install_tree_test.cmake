# Installs the build into a fresh prefix and builds and runs the examples
# against it, once through the CMake package and once through pkg-config.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(expected
  ${LIBDIR}/libombrasil.so ${LIBDIR}/libombrasil.so.1 include/ombrasil/ombrasil.h
  ${LIBDIR}/pkgconfig/ombrasil.pc ${LIBDIR}/cmake/ombrasil/ombrasilConfig.cmake
  ${LIBDIR}/cmake/ombrasil/ombrasilConfigVersion.cmake
  ${LIBDIR}/cmake/ombrasil/ombrasilTargets.cmake)
if(TOOLS)
  list(APPEND expected bin/ombrasil bin/ombrasil-emulator)
endif()
foreach(file IN LISTS expected)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(link libombrasil.so libombrasil.so.1)
  if(NOT IS_SYMLINK ${prefix}/${LIBDIR}/${link})
    message(FATAL_ERROR "${link} is not a link to the versioned library")
  endif()
endforeach()

# Nothing of the tests: no test program, helper or fixture.
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
foreach(file IN LISTS installed)
  if(file MATCHES "test|gtest|gmock|support|fuzz|bench|quickstart")
    message(FATAL_ERROR "installed but not meant for users: ${file}")
  endif()
endforeach()
file(GLOB programs RELATIVE ${prefix}/bin ${prefix}/bin/*)
list(SORT programs)
if(TOOLS AND NOT programs STREQUAL "ombrasil;ombrasil-emulator")
  message(FATAL_ERROR "unexpected programs installed: ${programs}")
endif()

set(build_options -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${C_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${C_FLAGS}")

# find_package(ombrasil CONFIG)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${WORK_DIR}/with-package
  -DCMAKE_PREFIX_PATH=${prefix} ${build_options})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/with-package)
run(${WORK_DIR}/with-package/ombrasil_quickstart)
if(NOT run_output MATCHES "version +\\{\"ok\":true,\"version\":\"[0-9]+\\.[0-9]+\\.[0-9]+\"\\}")
  message(FATAL_ERROR "quick start built with find_package printed:\n${run_output}")
endif()

# pkg-config, with the library found at run time through the prefix only.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/${LIBDIR}/pkgconfig)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${WORK_DIR}/with-pkg-config
  -DOMBRASIL_EXAMPLES_USE_PKGCONFIG=ON ${build_options})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/with-pkg-config)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/${LIBDIR}
  ${WORK_DIR}/with-pkg-config/ombrasil_quickstart)
if(NOT run_output MATCHES "create +\\{\"ok\":true,\"handle\":1\\}")
  message(FATAL_ERROR "quick start built with pkg-config printed:\n${run_output}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
