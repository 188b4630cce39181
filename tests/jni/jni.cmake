# The Java bridge: its library checked, its C code under this build's sanitizers,
# and, in plain builds, a real JVM against the built libraries.
if(NOT TARGET ombrasil_jni)
  return()
endif()

# Only libc may be needed, and only the JNI names are exported.
add_test(NAME jni_bridge_links_libc_alone
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:ombrasil_jni> -DREADELF=${CMAKE_READELF}
          -DNM=${CMAKE_NM} -P ${CMAKE_CURRENT_LIST_DIR}/scripts/check_bridge_library.cmake)

# The README shows the Java example verbatim.
add_test(NAME jni_readme_example
  COMMAND ${CMAKE_COMMAND} -DREADME=${PROJECT_SOURCE_DIR}/README.md
          -DEXAMPLE=${PROJECT_SOURCE_DIR}/examples/java/QuickStart.java
          -P ${CMAKE_CURRENT_LIST_DIR}/scripts/check_readme_example.cmake)

# Stand-ins for the bridge's tests: an older library without lp_free, and
# one that echoes its arguments and counts the replies freed.
add_library(jni_partial_library SHARED ${CMAKE_CURRENT_LIST_DIR}/partial_library.c)
add_library(jni_recording_library SHARED ${CMAKE_CURRENT_LIST_DIR}/recording_library.c)

# The bridge's own C code, compiled into a test program with this build's
# sanitizers and called through a stand-in JNI table. Not linked against the
# core: the library it forwards to is the one it opens.
add_executable(jni_bridge_native_tests ${CMAKE_CURRENT_LIST_DIR}/bridge_native_test.cpp
  ${PROJECT_SOURCE_DIR}/src/jni/ombrasil_jni.c ${sanitizer_options_source})
target_include_directories(jni_bridge_native_tests SYSTEM PRIVATE
  ${JAVA_INCLUDE_PATH} ${JAVA_INCLUDE_PATH2})
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/jni/ombrasil_jni.c PROPERTIES
  COMPILE_OPTIONS -std=c11)
target_compile_definitions(jni_bridge_native_tests PRIVATE
  OMBRASIL_LIBRARY_PATH="$<TARGET_FILE:ombrasil>"
  PARTIAL_LIBRARY_PATH="$<TARGET_FILE:jni_partial_library>"
  RECORDING_LIBRARY_PATH="$<TARGET_FILE:jni_recording_library>")
target_link_libraries(jni_bridge_native_tests PRIVATE GTest::gtest GTest::gtest_main
  Threads::Threads)
add_dependencies(jni_bridge_native_tests ombrasil jni_partial_library jni_recording_library)
gtest_discover_tests(jni_bridge_native_tests DISCOVERY_TIMEOUT 60)

if(NOT TARGET ombrasil_java)
  return()
endif()
# A JVM cannot load the sanitized libombrasil.so unless the sanitizer's
# runtime is preloaded into the java launcher, which then reports the JVM's
# own deliberate faults; these runs are left to the plain build.
if(OMBRASIL_SANITIZE)
  return()
endif()
find_package(Java 17 COMPONENTS Runtime Development QUIET)

set(jni_test_dir ${CMAKE_CURRENT_BINARY_DIR}/jni)
set(jni_jar $<TARGET_PROPERTY:ombrasil_java,JAR_FILE>)
# The library keeps its device identifier under the user's data folder.
set(jni_env HOME=${jni_test_dir}/home XDG_DATA_HOME=${jni_test_dir}/home/data)

add_test(NAME jni_compile_tests
  COMMAND ${Java_JAVAC_EXECUTABLE} --release 17 -encoding UTF-8 -Xlint:all -Werror
          -cp ${jni_jar} -d ${jni_test_dir}/classes
          ${CMAKE_CURRENT_LIST_DIR}/BridgeTest.java
          ${PROJECT_SOURCE_DIR}/examples/java/QuickStart.java)
set_tests_properties(jni_compile_tests PROPERTIES FIXTURES_SETUP jni_classes)

add_test(NAME jni_bridge
  COMMAND ${Java_JAVA_EXECUTABLE} -Xcheck:jni
          -Djava.library.path=$<TARGET_FILE_DIR:ombrasil_jni>
          -cp ${jni_jar}:${jni_test_dir}/classes BridgeTest
          $<TARGET_FILE:ombrasil> $<TARGET_FILE:jni_partial_library>
          $<TARGET_FILE:jni_recording_library> ${jni_test_dir}/no-such-library.so)
set_tests_properties(jni_bridge PROPERTIES FIXTURES_REQUIRED jni_classes
  ENVIRONMENT "${jni_env}" PASS_REGULAR_EXPRESSION "all bridge checks passed"
  FAIL_REGULAR_EXPRESSION "FAILED|WARNING in native method")

add_test(NAME jni_quickstart
  COMMAND ${Java_JAVA_EXECUTABLE} -Djava.library.path=$<TARGET_FILE_DIR:ombrasil_jni>
          -cp ${jni_jar}:${jni_test_dir}/classes QuickStart $<TARGET_FILE:ombrasil>)
set_tests_properties(jni_quickstart PROPERTIES FIXTURES_REQUIRED jni_classes
  ENVIRONMENT "${jni_env}"
  PASS_REGULAR_EXPRESSION "version \\{\"ok\":true,\"version\":\"[0-9.]+\"\\}\nclient [0-9]+\n")
