ombrasil_test(store_tests
  ${CMAKE_CURRENT_LIST_DIR}/local_data_protector_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secure_local_store_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/persisted_hardware_identifier_test.cpp)
