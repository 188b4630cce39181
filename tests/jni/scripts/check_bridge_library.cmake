# cmake -DLIBRARY=<libombrasil_jni.so> -DREADELF=<readelf> -DNM=<nm> -P check_bridge_library.cmake
execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[([^]]*)\\]" needed "${dynamic}")
set(names "")
foreach(entry IN LISTS needed)
  string(REGEX REPLACE ".*\\[([^]]*)\\]" "\\1" name "${entry}")
  list(APPEND names ${name})
endforeach()
if(NOT names STREQUAL "libc.so.6")
  message(FATAL_ERROR "needed libraries: '${names}', expected libc.so.6 alone")
endif()

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^ \n]+\n" lines "${symbols}")
set(exported "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" name)
  list(APPEND exported ${name})
endforeach()
list(SORT exported)
set(expected
  Java_tech_ombrasil_NativeBridge_clientCreate Java_tech_ombrasil_NativeBridge_dispose
  Java_tech_ombrasil_NativeBridge_hardwareId Java_tech_ombrasil_NativeBridge_load
  Java_tech_ombrasil_NativeBridge_meterBalance Java_tech_ombrasil_NativeBridge_meterConsume
  Java_tech_ombrasil_NativeBridge_reportUsage Java_tech_ombrasil_NativeBridge_usage
  Java_tech_ombrasil_NativeBridge_version)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "exported: '${exported}'\nexpected: '${expected}'")
endif()
