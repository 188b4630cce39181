ombrasil_test(native_tests
  ${CMAKE_CURRENT_LIST_DIR}/envelope_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_registry_test.cpp)

# The shared library exports the nine lp_* functions and nothing else.
add_test(NAME native_exported_symbols
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:ombrasil>
          -P ${CMAKE_CURRENT_LIST_DIR}/scripts/check_exports.cmake)
