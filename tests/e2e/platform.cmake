# The bridge's Win32 layer where Windows and Wine answer differently, under Wine with single
# calls faked in the test program's own import table (import_hook.h):
#  platform_tests  the POSIX-semantics rename, the errors counted as held, waits in time passed
#                  where a sleep lasts a tick, the parent's error mode, an unseen window station
pw_e2e_test(platform_tests TIMEOUT 300 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/platform_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import_hook.cpp
  LIBS pw_system pw_files pw_file_retry pw_crash)
