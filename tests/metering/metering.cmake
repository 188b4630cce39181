ombrasil_test(metering_tests
  ${CMAKE_CURRENT_LIST_DIR}/meter_consume_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/meter_balance_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/meter_codes_test.cpp)
