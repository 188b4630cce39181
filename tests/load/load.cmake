# Exactly-once under load, against a service that fails on purpose.
ombrasil_test(load_tests
  ${CMAKE_CURRENT_LIST_DIR}/load_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/faulty_service.cpp)
