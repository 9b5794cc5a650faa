# The skip report on a log made up for it: a test skipped whole, a part of
# another left out, both in a run of their own and inside a run of many.
#   cmake -DREPORT=tests/report_skips.cmake -DSCRATCH=<folder> -P tests/report_skips_check.cmake
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}/Testing/Temporary")
file(WRITE "${SCRATCH}/Testing/Temporary/LastTest.log" "\
1/3 Testing: EndToEnd.Alone
[ RUN      ] EndToEnd.Alone
[ PART SKIPPED ] EndToEnd.Alone: part \"DuckDB\": DuckDB's Node package is not here
[       OK ] EndToEnd.Alone (1 ms)
2/3 Testing: Readers.Whole
[ RUN      ] Readers.Whole
tests/readers_test.cpp:1: Skipped
no sqlite3 here

[  SKIPPED ] Readers.Whole (0 ms)
Readers.Whole: Skipped
3/3 Testing: EndToEndOnTarget
[ RUN      ] EndToEnd.Many
[ PART SKIPPED ] EndToEnd.Many: part \"pandas\": pandas is not here
[       OK ] EndToEnd.Many (2 ms)
")
execute_process(COMMAND "${CMAKE_COMMAND}" -P "${REPORT}" WORKING_DIRECTORY "${SCRATCH}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
set(report "${out}${err}")
file(REMOVE_RECURSE "${SCRATCH}")
foreach(want "1 tests skipped, and 2 parts of tests left out"
             "skipped EndToEnd.Alone, part \"DuckDB\": DuckDB's Node package is not here"
             "skipped EndToEnd.Many (in EndToEndOnTarget), part \"pandas\": pandas is not here")
  string(FIND "${report}" "${want}" at)
  if(at EQUAL -1 OR NOT status EQUAL 0)
    message(FATAL_ERROR "the skip report lacks '${want}':\n${report}")
  endif()
endforeach()
message("the skip report names the tests skipped and the parts left out")
