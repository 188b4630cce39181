ombrasil_test(common_tests
  ${CMAKE_CURRENT_LIST_DIR}/json_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decimal_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/date_time_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uuid_test.cpp)
