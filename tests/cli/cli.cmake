# The command-line client run as a program against an emulator.
if(TARGET ombrasil_cli AND TARGET ombrasil_emulator_service)
  ombrasil_test(cli_tests ${CMAKE_CURRENT_LIST_DIR}/cli_test.cpp LIBS ombrasil_emulator_service)
  target_include_directories(cli_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/emulator)
  target_compile_definitions(cli_tests PRIVATE OMBRASIL_CLI_PROGRAM="$<TARGET_FILE:ombrasil_cli>")
  add_dependencies(cli_tests ombrasil_cli)
endif()
