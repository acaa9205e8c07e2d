# End-to-end tests of the bridge with the stand-in encoder plug-in (standins/aac), under Wine.
#
# plugin_wine runs plugin_tests.exe: it drives the bridge, reads the plug-in's call log, and hands
# the MPEG-4 files the plug-in wrote to plugin_files, which checks them from the Linux side with
# ffmpeg (the audio decodes to exactly the bytes sent) and mutagen (the tags read back).
#
# Defined once the whole directory is read, so that the harness target may come from any file.
set(PW_PLUGIN_E2E_DIR ${CMAKE_CURRENT_LIST_DIR})
function(pw_plugin_e2e_tests)
  if(NOT TARGET pw_e2e_harness)
    message(STATUS "plugin e2e tests skipped: no pw_e2e_harness target")
    return()
  endif()
  add_executable(plugin_tests ${PW_PLUGIN_E2E_DIR}/plugin_tests.cpp)
  target_link_libraries(plugin_tests PRIVATE pw_e2e_harness gtest)
  set_target_properties(plugin_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  add_dependencies(plugin_tests pipewright quillcore aac aac_noprimary aac_noready)

  set(PLUGIN_ARTIFACTS ${CMAKE_CURRENT_BINARY_DIR}/plugin_artifacts)
  string(REPLACE "/" "\\" PLUGIN_ARTIFACTS_WINDOWS "Z:${PLUGIN_ARTIFACTS}")

  add_test(NAME plugin_wine COMMAND plugin_tests)
  set_tests_properties(plugin_wine PROPERTIES
    ENVIRONMENT "PW_PLUGIN_ARTIFACTS=${PLUGIN_ARTIFACTS_WINDOWS}"
    RESOURCE_LOCK wine_registry
    FIXTURES_SETUP plugin_artifacts
    TIMEOUT 600)

  add_test(NAME plugin_files
    COMMAND /usr/bin/python3 ${PW_PLUGIN_E2E_DIR}/plugin_files.py ${PLUGIN_ARTIFACTS})
  set_tests_properties(plugin_files PROPERTIES FIXTURES_REQUIRED plugin_artifacts TIMEOUT 120)
endfunction()
cmake_language(DEFER CALL pw_plugin_e2e_tests)
