# Runs after every other test (the cleanup of the fixture that all of them
# require, see ombrasil_test) and reads the logs and console output they left.
add_executable(log_scan ${CMAKE_CURRENT_LIST_DIR}/log_scan.cpp)
target_include_directories(log_scan PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
add_test(NAME security_log_scan COMMAND log_scan ${CMAKE_BINARY_DIR})
set_tests_properties(security_log_scan PROPERTIES FIXTURES_CLEANUP ombrasil_test_run)
