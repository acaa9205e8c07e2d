# The protocol under faults and load, under Wine:
#  faults_prefix_tests  the parent stops after every number of bytes of one encoding request
#                       and inside and after every record of its command stream
#  faults_load_tests    eight bridges at once, each its own tone and tags; faults_load_files
#                       then checks the eight files from the Linux side (ffmpeg, mutagen)
if(NOT COMMAND pw_e2e_test)
  message(STATUS "fault and load tests skipped: no e2e harness (pw_e2e_test)")
  return()
endif()

pw_e2e_test(faults_prefix_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/faults_prefix_test.cpp
  TIMEOUT 600)
pw_e2e_test(faults_load_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/faults_load_test.cpp TIMEOUT 600)

set(FAULTS_ARTIFACTS ${CMAKE_CURRENT_BINARY_DIR}/faults_artifacts)
string(REPLACE "/" "\\" FAULTS_ARTIFACTS_WINDOWS "Z:${FAULTS_ARTIFACTS}")
set_property(TEST faults_load_tests APPEND PROPERTY
  ENVIRONMENT "PW_FAULTS_ARTIFACTS=${FAULTS_ARTIFACTS_WINDOWS}")
set_property(TEST faults_load_tests APPEND PROPERTY FIXTURES_SETUP faults_artifacts)
add_test(NAME faults_load_files
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/faults_load_files.py ${FAULTS_ARTIFACTS})
set_tests_properties(faults_load_files PROPERTIES FIXTURES_REQUIRED faults_artifacts TIMEOUT 300)
