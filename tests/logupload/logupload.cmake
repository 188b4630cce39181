# The upload of serious log entries to the service.

# A host program that starts an upload and exits while it is in flight.
add_executable(log_upload_host ${CMAKE_CURRENT_LIST_DIR}/log_upload_host.cpp
  ${sanitizer_options_source})
target_link_libraries(log_upload_host PRIVATE ombrasil_core ombrasil_test_support)
target_compile_definitions(log_upload_host PRIVATE OMBRASIL_TSAN_LIBCRYPTO_EXIT=1)

ombrasil_test(logupload_tests ${CMAKE_CURRENT_LIST_DIR}/log_upload_test.cpp)
add_dependencies(logupload_tests log_upload_host)
target_compile_definitions(logupload_tests PRIVATE
  LOG_UPLOAD_HOST_PATH="$<TARGET_FILE:log_upload_host>")
