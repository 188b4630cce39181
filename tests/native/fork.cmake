ombrasil_test(fork_tests
  ${CMAKE_CURRENT_LIST_DIR}/fork_test.cpp)
