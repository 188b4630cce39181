ombrasil_test(sdk_folders_tests
  ${CMAKE_CURRENT_LIST_DIR}/sdk_folders_test.cpp)
