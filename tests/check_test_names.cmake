# Every parameterized case is listed under a readable name: a case type
# without a PrintTo shows up as a dump of its bytes in the test log.
execute_process(COMMAND ${TESTS} --gtest_list_tests OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot list the tests of ${TESTS}")
endif()
string(REGEX MATCHALL "[^\n]*-byte object <[^\n]*" dumps "${listing}")
if(dumps)
  list(GET dumps 0 first)
  message(FATAL_ERROR "a test case is shown as bytes; give its case type a PrintTo:\n${first}")
endif()
