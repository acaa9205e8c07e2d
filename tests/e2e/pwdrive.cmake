# Tests of pwdrive.exe, the reference parent (tools/), run from the Linux side under Wine.
#
# pwdrive_wine: pwdrive_tests.py drives pwdrive.exe as a user does: refused inputs and paths (an
# output the plug-in could not write among them), what it puts on the pipes (through
# fake_bridge.exe, which records every byte), bridges that die, hang up, never answer or leave no
# file of this run, Ctrl+C typed into a terminal, runs of the real bridge with the stand-in
# plug-in checked with ffprobe and mutagen, --check on installs wrong in one way each (aac.dll's
# exports against pefile's reading), what it says (status 1, a console, --help); --log, its lines
# and the bridge's in one file.
# pwdrive_stress: pwdrive_stress.py, many runs at once whose bridge ends early while the reader
# thread is inside a read, and Ctrl+C at random moments on a terminal: no crash, no hang.
# pwdrive_demo: the encode step of scripts/demo.sh, checked by its output file.
add_custom_target(pwdrive_test_programs ALL)
add_dependencies(pwdrive_test_programs pwdrive pw_fake_bridge pipewright quillcore aac)

add_test(NAME pwdrive_wine
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/pwdrive_tests.py
          --bin ${CMAKE_BINARY_DIR}/bin --work ${CMAKE_CURRENT_BINARY_DIR}/pwdrive_work
          Refusals Wire BadBridges RealBridge Check Messages Log)
set_tests_properties(pwdrive_wine PROPERTIES RESOURCE_LOCK wine_registry FIXTURES_REQUIRED wine_prefix
  TIMEOUT 600)

add_test(NAME pwdrive_stress
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/pwdrive_stress.py
          --bin ${CMAKE_BINARY_DIR}/bin --work ${CMAKE_CURRENT_BINARY_DIR}/pwdrive_stress)
set_tests_properties(pwdrive_stress PROPERTIES FIXTURES_REQUIRED wine_prefix TIMEOUT 900)

add_test(NAME pwdrive_demo
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/pwdrive_tests.py
          --bin ${CMAKE_BINARY_DIR}/bin --work ${CMAKE_CURRENT_BINARY_DIR}/pwdrive_demo
          --source ${CMAKE_SOURCE_DIR} DemoScript)
set_tests_properties(pwdrive_demo PROPERTIES RESOURCE_LOCK wine_registry FIXTURES_REQUIRED wine_prefix
  TIMEOUT 600)
