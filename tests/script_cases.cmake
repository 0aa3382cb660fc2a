# A script of end-to-end cases lists them (`SCRIPT --list [LIST_ARGS...]`);
# each becomes the test PREFIX.CASE, run as `SCRIPT CASE ARGS...`. A change to
# the script, or to a file named in DEPENDS, reconfigures. Python3 must have
# been found by the caller.
function(zepran_script_cases script prefix)
  cmake_parse_arguments(PARSE_ARGV 2 opt "" "TIMEOUT" "LIST_ARGS;ARGS;DEPENDS")
  set(path ${CMAKE_CURRENT_SOURCE_DIR}/${script})
  execute_process(COMMAND ${Python3_EXECUTABLE} ${path} --list ${opt_LIST_ARGS}
    OUTPUT_VARIABLE listed RESULT_VARIABLE listed_result)
  if(NOT listed_result EQUAL 0)
    file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${path})
    message(FATAL_ERROR "${shown} --list failed")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path} ${opt_DEPENDS})
  string(STRIP "${listed}" listed)
  string(REPLACE "\n" ";" cases "${listed}")
  foreach(name ${cases})
    add_test(NAME ${prefix}.${name} COMMAND ${Python3_EXECUTABLE} ${path} ${name} ${opt_ARGS})
    set_tests_properties(${prefix}.${name} PROPERTIES TIMEOUT ${opt_TIMEOUT})
  endforeach()
endfunction()
