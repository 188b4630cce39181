# The emulator on its own (HTTP edges, seeds, faults, the program's
# contract) and the library against it, end to end.
if(TARGET ombrasil_emulator_service)
  ombrasil_test(emulator_tests
    ${CMAKE_CURRENT_LIST_DIR}/emulator_service_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/emulator_library_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/emulator_program_test.cpp
    LIBS ombrasil_emulator_service)
  target_compile_definitions(emulator_tests PRIVATE
    OMBRASIL_EMULATOR_PROGRAM="$<TARGET_FILE:ombrasil_emulator>"
    OMBRASIL_SEED_EXAMPLE="${PROJECT_SOURCE_DIR}/tools/emulator/seed.example.json")
  add_dependencies(emulator_tests ombrasil_emulator)
endif()
