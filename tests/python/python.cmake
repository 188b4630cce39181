# The Python package's tests: pytest under Debian's own interpreter (not
# whichever python3 comes first on PATH), one CTest test per file, each with
# the library it runs against named by OMBRASIL_LIBRARY.
find_program(OMBRASIL_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT OMBRASIL_PYTHON3)
  message(WARNING "Debian's python3 not found: the Python package's tests are not registered")
  return()
endif()

# A stand-in library that checks every lp_free against the replies it made.
add_library(ombrasil_python_fake SHARED ${CMAKE_CURRENT_LIST_DIR}/fake_ombrasil.c)
target_link_libraries(ombrasil_python_fake PRIVATE Threads::Threads)

# The interpreter is not instrumented, so a sanitized library needs its
# runtime loaded first; the interpreter's own allocations are not leaks.
set(python_sanitizer_env "")
if(OMBRASIL_SANITIZE STREQUAL "address")
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=libasan.so
    OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=libubsan.so
    OUTPUT_VARIABLE ubsan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(python_sanitizer_env "LD_PRELOAD=${asan_runtime}:${ubsan_runtime}"
    "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1")
elseif(OMBRASIL_SANITIZE STREQUAL "thread")
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=libtsan.so
    OUTPUT_VARIABLE tsan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(python_sanitizer_env "LD_PRELOAD=${tsan_runtime}"
    "TSAN_OPTIONS=halt_on_error=1:report_signal_unsafe=0:suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp")
endif()

set(python_emulator "")
if(TARGET ombrasil_emulator)
  set(python_emulator "OMBRASIL_EMULATOR=$<TARGET_FILE:ombrasil_emulator>")
endif()

# ombrasil_python_test(<name> <file> <library>)
function(ombrasil_python_test name file library)
  add_test(NAME ${name}
    COMMAND ${OMBRASIL_PYTHON3} -m pytest -q -p no:cacheprovider
            ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${file})
  set(env
    "PYTHONPATH=${PROJECT_SOURCE_DIR}/python"
    "PYTHONDONTWRITEBYTECODE=1"
    "OMBRASIL_LIBRARY=${library}"
    "OMBRASIL_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    "OMBRASIL_BUILD_DIR=${CMAKE_BINARY_DIR}"
    "OMBRASIL_CMAKE=${CMAKE_COMMAND}"
    ${python_emulator} ${python_sanitizer_env})
  set_tests_properties(${name} PROPERTIES
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} ENVIRONMENT "${env}")
endfunction()

ombrasil_python_test(python_binding test_binding.py $<TARGET_FILE:ombrasil_python_fake>)
ombrasil_python_test(python_library test_library.py $<TARGET_FILE:ombrasil>)
ombrasil_python_test(python_emulator test_emulator.py $<TARGET_FILE:ombrasil>)
ombrasil_python_test(python_install test_install.py $<TARGET_FILE:ombrasil>)
