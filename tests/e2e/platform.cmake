# The bridge where Windows and Wine answer differently, under Wine: its Win32 layer with single
# calls faked in the test program's own import table (import_hook.h):
#  platform_tests  the POSIX-semantics rename, the errors counted as held, waits in time passed
#                  where a sleep lasts a tick, the parent's error mode, an unseen window station
pw_e2e_test(platform_tests TIMEOUT 300 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/platform_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import_hook.cpp
  LIBS pw_system pw_log_file pw_files pw_file_retry pw_crash)

#  rights_tests    the bridge as a user without rights meets it (a read-only output, another
#                  user's file or folder, a read-only log, a plug-in folder the user may not
#                  write with a relative output), run by rights_tests.py as nobody in a Wine
#                  prefix of its own (skipped unless the test command runs as root)
add_executable(rights_tests ${CMAKE_CURRENT_LIST_DIR}/rights_tests.cpp)
target_link_libraries(rights_tests PRIVATE pw_e2e_harness gtest_main)
set_target_properties(rights_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_dependencies(rights_tests pipewright quillcore aac)
add_test(NAME rights_tests
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/rights_tests.py
          --bin ${CMAKE_BINARY_DIR}/bin --work ${CMAKE_CURRENT_BINARY_DIR}/rights)
set_tests_properties(rights_tests PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)

# pw_soak.exe: a stress run of many short runs, counted by what went wrong (soak.cpp); built,
# not run by the test command.
add_executable(pw_soak ${CMAKE_CURRENT_LIST_DIR}/soak.cpp)
target_link_libraries(pw_soak PRIVATE pw_parent pw_e2e_files pw_e2e_process advapi32)
set_target_properties(pw_soak PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
