# A busy Windows machine, under Wine: other programs that hold the output for a moment, a parent
# that kills the bridge during the rewrite, a plug-in that starts helper processes of its own.
#  busy_tests   busy_held_test (holders of the output while the bridge adds the items, rewrites
#               the file or deletes it on cancel), busy_kill_test (TerminateProcess once the
#               rewrite's new file exists), busy_child_test (a plug-in's child with inherited
#               handles, then the bridge's end without an answer), busy_stale_test (the new files
#               a killed rewrite left, removed by the next tag step), busy_older_test (an older
#               file at the output that a player holds, which no ending of the run may delete);
#               pw_holder.exe is the other program (holder.cpp)
#  busy_files   reads each file where the bridge left it (busy_files.py: mutagen, ffmpeg)
add_executable(pw_holder WIN32 ${CMAKE_CURRENT_LIST_DIR}/holder.cpp)
set_target_properties(pw_holder PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

pw_e2e_test(busy_tests TIMEOUT 600 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/busy_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/busy_held_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/busy_kill_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/busy_stale_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/busy_child_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/busy_older_test.cpp
  LIBS pw_parent)
add_dependencies(busy_tests pw_holder)

pw_e2e_file_check(busy_tests PW_BUSY_ARTIFACTS busy_files ${CMAKE_CURRENT_LIST_DIR}/busy_files.py 300)
