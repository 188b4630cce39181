ombrasil_test(logging_tests
  ${CMAKE_CURRENT_LIST_DIR}/formatter_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_line_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/combined_logger_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console_logger_test.cpp)
