ombrasil_test(usage_tests
  ${CMAKE_CURRENT_LIST_DIR}/usage_events_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usage_report_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usage_query_test.cpp)
