# Native unit tests of the parent link, the main sequence, the plug-in host and the tag pass. Each
# program lists the libraries whose headers it includes: the part under test and the fakes it
# configures or reads (tests/fakes). The system layer and the tag-set library are the fakes for
# every one of them (pw_use_fakes).
function(pw_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gmock gtest_main)
  pw_use_fakes(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

pw_unit_test(parent_link_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/parent_link_test.cpp
  LIBS pw_link pw_fake_log pw_fake_system)
# RunBridge with every real part over the fakes; the MP4 file the fake plug-in writes is checked
# with mutagen (pw_mp4_test_support, unit/mp4.cmake).
pw_unit_test(run_bridge_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/run_bridge_test.cpp
  LIBS pw_app pw_plugin pw_run_log pw_fake_log pw_fake_system pw_fake_quillcore
       pw_fake_plugin pw_mp4_test_support pw_wire pw_tag_block)
pw_unit_test(plugin_host_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/plugin_locator_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_callbacks_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/encoder_job_test.cpp
  LIBS pw_plugin pw_fake_log pw_fake_system pw_fake_plugin)
# The run notes: the lines the run log makes of what the locator, the encoder job and the MP4
# editor report, over the fake system and the fake plug-in.
pw_unit_test(run_notes_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/run_notes_test.cpp
  LIBS pw_app pw_plugin pw_run_log pw_fake_log pw_fake_system pw_fake_plugin)
pw_unit_test(plugin_tags_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin_tags_test.cpp
  LIBS pw_plugin_tags pw_fake_log pw_fake_quillcore pw_fake_plugin)
pw_unit_test(tagset_format_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tagset_format_test.cpp
  LIBS pw_tagset_format pw_tag_block)
# The run log: its lines and opening it, over the fake system (RunBridge with the log on and off
# is in run_bridge_test).
pw_unit_test(run_log_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/run_log_test.cpp
  LIBS pw_run_log pw_fake_log pw_fake_system)
# The waits while another program holds a file, over scripted tries.
pw_unit_test(file_retry_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_retry_test.cpp
  LIBS pw_file_retry)
