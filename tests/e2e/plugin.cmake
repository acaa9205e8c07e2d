# End-to-end tests of the bridge with the stand-in encoder plug-in (standins/aac), under Wine.
#
# plugin_tests drives the bridge, reads the plug-in's call log, and hands the MPEG-4 files the
# plug-in wrote to plugin_files, which checks them from the Linux side with ffmpeg (the audio
# decodes to exactly the bytes sent) and mutagen (the tags read back).
pw_e2e_test(plugin_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin_tests.cpp TIMEOUT 600)
add_dependencies(plugin_tests aac_noprimary aac_noready)

pw_e2e_file_check(plugin_tests PW_PLUGIN_ARTIFACTS plugin_files
  ${CMAKE_CURRENT_LIST_DIR}/plugin_files.py 120)
