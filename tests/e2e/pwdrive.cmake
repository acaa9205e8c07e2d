# Tests of pwdrive.exe, the reference parent (tools/), run from the Linux side under Wine.
#
# pwdrive_wine: pwdrive_tests.py drives pwdrive.exe as a user does: refused inputs and paths,
# what it puts on the pipes (through fake_bridge.exe, which records every byte), bridges that die,
# hang up or never answer, Ctrl+C typed into a terminal, and runs of the real bridge with the
# stand-in plug-in checked with ffprobe and mutagen; --log, its lines and the bridge's in one file.
# pwdrive_demo: the encode step of scripts/demo.sh, checked by its output file.
add_custom_target(pwdrive_test_programs ALL)
add_dependencies(pwdrive_test_programs pwdrive pw_fake_bridge pipewright quillcore aac)

add_test(NAME pwdrive_wine
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/pwdrive_tests.py
          --bin ${CMAKE_BINARY_DIR}/bin --work ${CMAKE_CURRENT_BINARY_DIR}/pwdrive_work
          Refusals Wire BadBridges RealBridge Log)
set_tests_properties(pwdrive_wine PROPERTIES RESOURCE_LOCK wine_registry FIXTURES_REQUIRED wine_prefix
  TIMEOUT 600)

add_test(NAME pwdrive_demo
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/pwdrive_tests.py
          --bin ${CMAKE_BINARY_DIR}/bin --work ${CMAKE_CURRENT_BINARY_DIR}/pwdrive_demo
          --source ${CMAKE_SOURCE_DIR} DemoScript)
set_tests_properties(pwdrive_demo PROPERTIES RESOURCE_LOCK wine_registry FIXTURES_REQUIRED wine_prefix
  TIMEOUT 600)
