# The host's process: exit while threads are inside the library, unloading
# the shared library, planted log folders, secrets in log lines, proxies.

# Static hosts get the shared library's start-up code too, so they start
# the way a host of libombrasil.so does.
add_executable(exit_host ${CMAKE_CURRENT_LIST_DIR}/exit_host.cpp ${OMBRASIL_LOAD_TIME_SOURCES})
target_link_libraries(exit_host PRIVATE ombrasil_core)

ombrasil_test(safety_tests
  ${CMAKE_CURRENT_LIST_DIR}/exit_test.cpp)
add_dependencies(safety_tests exit_host)
target_compile_definitions(safety_tests PRIVATE EXIT_HOST_PATH="$<TARGET_FILE:exit_host>")
