# The released bridge under Wine: the link and plug-in tests once more, against the stripped
# pipewright.exe of a release archive instead of the one in bin/.
#
# Registered when the build is configured with -DPW_RELEASE_DIST=<folder of the archives>
# (scripts/test.sh names the archives that tests/release/run.sh has built twice and checked).
# released_unpack takes pipewright.exe, kit/quillcore.dll (which the exe needs beside it) and
# kit/pwdrive.exe out of pipewright-<version>-win32.zip into <build>/released; the tests name
# that bridge in PW_BRIDGE_EXE (harness_files.cpp, BridgePath). The plug-ins still come from bin/.
# released_parent_kit builds an outside project against the archive's kit/parent.
set(PW_RELEASE_DIST "" CACHE PATH "Folder of the release archives to test (empty: none)")
if(NOT PW_RELEASE_DIST)
  return()
endif()

set(archive ${PW_RELEASE_DIST}/pipewright-${PROJECT_VERSION}-win32.zip)
set(released ${CMAKE_BINARY_DIR}/released)
string(REPLACE "/" "\\" released_bridge "Z:${released}/pipewright.exe")

add_test(NAME released_unpack
  COMMAND sh -c "rm -rf \"$1\" && unzip -q -j \"$0\" pipewright.exe kit/quillcore.dll kit/pwdrive.exe -d \"$1\""
          ${archive} ${released})
set_tests_properties(released_unpack PROPERTIES FIXTURES_SETUP released_bridge TIMEOUT 60)

pw_e2e_run(released_link_tests link_tests 600)
pw_e2e_run(released_plugin_tests plugin_tests 600)
pw_e2e_file_check(released_plugin_tests PW_PLUGIN_ARTIFACTS released_plugin_files
  ${CMAKE_CURRENT_LIST_DIR}/plugin_files.py 120)
foreach(test released_link_tests released_plugin_tests)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "PW_BRIDGE_EXE=${released_bridge}")
  set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED released_bridge)
endforeach()

# The released pwdrive.exe says the version the archive is named after, on its first line.
get_test_property(released_link_tests ENVIRONMENT wine_environment)
add_test(NAME released_pwdrive_version
  COMMAND sh -c "out=$(\"$0\" \"$1\" --version | tr -d '\\r' | head -n 1) && echo \"$out\" && [ \"$out\" = \"pwdrive $2, of this build:\" ]"
          ${PW_WINE} ${released}/pwdrive.exe ${PROJECT_VERSION})
set_tests_properties(released_pwdrive_version PROPERTIES ENVIRONMENT "${wine_environment}"
  RESOURCE_LOCK wine_registry FIXTURES_REQUIRED "wine_prefix;released_bridge" TIMEOUT 60)

# The parent side as the kit ships it: the README's example built as an outside project against
# kit/parent of the archive (find_package), the C parent in a project of C alone and with the
# MSVC ABI against it, and run.
set(released_kit ${CMAKE_BINARY_DIR}/released-kit)
add_test(NAME released_parent_kit_unpack
  COMMAND sh -c "rm -rf \"$1\" && unzip -q \"$0\" 'kit/parent/*' -d \"$1\""
          ${archive} ${released_kit})
set_tests_properties(released_parent_kit_unpack PROPERTIES FIXTURES_SETUP released_kit
  TIMEOUT 60)
add_test(NAME released_parent_kit
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/integrator_tests.py
          --source ${CMAKE_SOURCE_DIR} --build ${CMAKE_BINARY_DIR}
          --work ${CMAKE_CURRENT_BINARY_DIR}/released_outside_project
          --version ${PROJECT_VERSION} --kit ${released_kit}/kit/parent -k release_kit)
set_tests_properties(released_parent_kit PROPERTIES RESOURCE_LOCK wine_registry
  FIXTURES_REQUIRED "wine_prefix;released_kit" TIMEOUT 600)
