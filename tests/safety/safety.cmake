# The host's process: exit while threads are inside the library, unloading
# the shared library, planted log folders, secrets in log lines, proxies.

# Static hosts get the shared library's start-up code too, so they start
# the way a host of libombrasil.so does.
add_executable(exit_host ${CMAKE_CURRENT_LIST_DIR}/exit_host.cpp ${OMBRASIL_LOAD_TIME_SOURCES})
target_link_libraries(exit_host PRIVATE ombrasil_core)

ombrasil_test(safety_tests
  ${CMAKE_CURRENT_LIST_DIR}/exit_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/planted_logs_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proxy_test.cpp)

# Loads libombrasil.so by path, as a plug-in host would.
add_executable(unload_host ${CMAKE_CURRENT_LIST_DIR}/unload_host.cpp)
target_link_libraries(unload_host PRIVATE ${CMAKE_DL_LIBS})
# It sleeps past the usage-tracking timer's first tick (a minute), so it is
# a test program of its own with a high cost: CTest starts it first and
# runs the others beside it.
add_executable(unload_tests ${CMAKE_CURRENT_LIST_DIR}/unload_test.cpp ${sanitizer_options_source})
target_link_libraries(unload_tests PRIVATE ombrasil_test_support GTest::gtest GTest::gtest_main)
add_test(NAME HostUnload.TimerTickAfterDlcloseFindsTheLibraryStillMapped COMMAND unload_tests)
set_tests_properties(HostUnload.TimerTickAfterDlcloseFindsTheLibraryStillMapped PROPERTIES
  COST 1000 FIXTURES_REQUIRED ombrasil_test_run)
add_dependencies(unload_tests unload_host ombrasil)
target_compile_definitions(unload_tests PRIVATE UNLOAD_HOST_PATH="$<TARGET_FILE:unload_host>"
  OMBRASIL_LIBRARY_PATH="$<TARGET_FILE:ombrasil>")
add_executable(exit_host_shared ${CMAKE_CURRENT_LIST_DIR}/exit_host.cpp)
target_compile_definitions(exit_host_shared PRIVATE EXIT_HOST_SHARED=1)
target_link_libraries(exit_host_shared PRIVATE ombrasil)
add_dependencies(safety_tests exit_host exit_host_shared)
target_compile_definitions(safety_tests PRIVATE EXIT_HOST_PATH="$<TARGET_FILE:exit_host>"
  EXIT_HOST_SHARED_PATH="$<TARGET_FILE:exit_host_shared>")
