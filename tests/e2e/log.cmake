# The run log under Wine (log_tests.cpp): every way a run ends and the lines that name its cause,
# a file the tag step refuses, a file another program holds (pw_holder.exe, busy_support.cpp), no
# file at all without PIPEWRIGHT_LOG, a log that cannot be opened, bridges sharing one log. A
# crash's line is among the crash tests, which run under a display.
pw_e2e_test(log_tests TIMEOUT 600 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/log_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/busy_support.cpp)
add_dependencies(log_tests pw_holder)
