# Settings, the configuration step and the usage tracking timer.

# Reads the settings files next to itself; the tests copy it into a folder
# of fixture files and run it there.
add_executable(settings_host ${CMAKE_CURRENT_LIST_DIR}/settings_host.cpp)
target_link_libraries(settings_host PRIVATE ombrasil_core ombrasil_test_support)

ombrasil_test(settings_tests
  ${CMAKE_CURRENT_LIST_DIR}/sdk_settings_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_files_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/configure_sdk_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usage_tracking_timer_test.cpp)
add_dependencies(settings_tests settings_host)
target_compile_definitions(settings_tests PRIVATE SETTINGS_HOST_PATH="$<TARGET_FILE:settings_host>")
