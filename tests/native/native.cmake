ombrasil_test(native_tests
  ${CMAKE_CURRENT_LIST_DIR}/envelope_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_registry_test.cpp)

# The shared library exports the nine lp_* functions and nothing else.
add_test(NAME native_exported_symbols
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:ombrasil>
          -P ${CMAKE_CURRENT_LIST_DIR}/scripts/check_exports.cmake)

# The quick-start program runs against the shared library as a user would.
add_test(NAME examples_quickstart COMMAND $<TARGET_FILE:ombrasil_quickstart>)
set_tests_properties(examples_quickstart PROPERTIES
  PASS_REGULAR_EXPRESSION "version +\\{\"ok\":true,\"version\":\"1\\.19\\.1\"\\}.*create +\\{\"ok\":true,\"handle\":1\\}.*dispose +\\{\"ok\":true\\}")
