ombrasil_test(transport_tests
  ${CMAKE_CURRENT_LIST_DIR}/sdk_http_helper_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sdk_json_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_client_test.cpp)
