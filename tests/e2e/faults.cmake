# The protocol under faults and load, under Wine:
#  faults_prefix_tests  the parent stops after every number of bytes of one encoding request
#                       and inside and after every record of its command stream
#  faults_load_tests    eight bridges at once, each its own tone and tags; faults_load_files
#                       then checks the eight files from the Linux side (ffmpeg, mutagen)
pw_e2e_test(faults_prefix_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/faults_prefix_test.cpp
  TIMEOUT 600)
pw_e2e_test(faults_load_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/faults_load_test.cpp TIMEOUT 600)

pw_e2e_file_check(faults_load_tests PW_FAULTS_ARTIFACTS faults_load_files
  ${CMAKE_CURRENT_LIST_DIR}/faults_load_files.py 300)
