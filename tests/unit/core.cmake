# Native unit tests of the parent link, the main sequence, the plug-in host and the tag pass.
function(pw_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gmock gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

pw_unit_test(parent_link_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/parent_link_test.cpp
  LIBS pw_link pw_fake_system)
pw_unit_test(run_bridge_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/run_bridge_test.cpp
  LIBS pw_app pw_link pw_tag_set pw_plugin_contract pw_fake_bridge_parts pw_fake_quillcore
       pw_fake_system)
pw_unit_test(plugin_host_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/plugin_locator_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_callbacks_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/encoder_job_test.cpp
  LIBS pw_plugin pw_fake_system)
pw_unit_test(plugin_tags_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin_tags_test.cpp
  LIBS pw_plugin_tags pw_tag_set pw_fake_quillcore)
pw_unit_test(tagset_format_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tagset_format_test.cpp
  LIBS pw_tagset_format)
