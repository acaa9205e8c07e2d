# End-to-end tests of the bridge with the stand-in encoder plug-in (standins/aac), under Wine.
#
# plugin_tests drives the bridge, reads the plug-in's call log (harness_plugin_log.h), and hands
# the MPEG-4 files the plug-in wrote to plugin_files, which checks them from the Linux side with
# ffmpeg (the audio decodes to exactly the bytes sent) and mutagen (the tags read back). Its
# groups, one file each, share plugin_support.h:
#   plugin_load_test   locating and loading the plug-in through the registry, load failures
#   plugin_run_test    the call order of a run, configuration mode, cancel, ignored results,
#                      missing interfaces
#   plugin_late_test   what the plug-in was handed outlives every ending of a run
#   plugin_audio_test  the audio in the file, the tags through the plug-in
set(PW_PLUGIN_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
pw_e2e_test(plugin_tests TIMEOUT 600 SOURCES
  ${PW_PLUGIN_TEST_DIR}/plugin_support.cpp
  ${PW_PLUGIN_TEST_DIR}/plugin_load_test.cpp
  ${PW_PLUGIN_TEST_DIR}/plugin_run_test.cpp
  ${PW_PLUGIN_TEST_DIR}/plugin_late_test.cpp
  ${PW_PLUGIN_TEST_DIR}/plugin_audio_test.cpp)
add_dependencies(plugin_tests aac_noprimary aac_noready pw_holder)

pw_e2e_file_check(plugin_tests PW_PLUGIN_ARTIFACTS plugin_files
  ${CMAKE_CURRENT_LIST_DIR}/plugin_files.py 120)
