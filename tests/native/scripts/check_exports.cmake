# Lists the dynamic symbols the library defines and compares them with the
# public interface.
execute_process(COMMAND nm -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(found "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" symbol "${line}")
  if(symbol STREQUAL "V1.0")
    continue()
  endif()
  list(APPEND found "${symbol}")
endforeach()
list(SORT found)
set(expected
  lp_client_create@@V1.0 lp_client_dispose@@V1.0 lp_client_meter_balance@@V1.0
  lp_client_meter_consume@@V1.0 lp_client_report_usage@@V1.0 lp_client_usage@@V1.0
  lp_free@@V1.0 lp_hardware_id@@V1.0 lp_version@@V1.0)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported symbols differ:\n  found:    ${found}\n  expected: ${expected}")
endif()
execute_process(COMMAND objdump -p ${LIBRARY} OUTPUT_VARIABLE dynamic)
if(NOT dynamic MATCHES "SONAME +libombrasil\\.so\\.1\n")
  message(FATAL_ERROR "SONAME is not libombrasil.so.1:\n${dynamic}")
endif()
