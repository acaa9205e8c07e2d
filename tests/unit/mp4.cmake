# Native tests of the MP4 metadata editor and the extra MP4 items. The ffmpeg-made fixtures and the
# real writers' files are made once, by the first tests (mp4_fixtures, mp4_writer_files), in the
# build folder.
set(PW_MP4_TEST_ROOT ${CMAKE_BINARY_DIR}/mp4_tests)
set(PW_MP4_FIXTURE_DIR ${CMAKE_SOURCE_DIR}/tests/fixtures/mp4)

add_library(pw_mp4_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/mp4_support.cpp)
target_link_libraries(pw_mp4_test_support PUBLIC gtest pw_mp4 pw_mp4_extra_tags pw_hand_built_mp4
  pw_mp4_judge pw_wire)
target_compile_definitions(pw_mp4_test_support PUBLIC
  PW_MP4_TEST_ROOT="${PW_MP4_TEST_ROOT}" PW_MP4_FIXTURE_DIR="${PW_MP4_FIXTURE_DIR}")

add_test(NAME mp4_fixtures COMMAND bash ${PW_MP4_FIXTURE_DIR}/make_fixtures.sh
  ${PW_MP4_TEST_ROOT}/fixtures)
set_tests_properties(mp4_fixtures PROPERTIES FIXTURES_SETUP mp4_fixtures TIMEOUT 120)
add_test(NAME mp4_writer_files COMMAND bash ${PW_MP4_FIXTURE_DIR}/make_writer_files.sh
  ${PW_MP4_TEST_ROOT}/writers)
set_tests_properties(mp4_writer_files PROPERTIES FIXTURES_SETUP mp4_fixtures TIMEOUT 120)

function(pw_mp4_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} pw_mp4_test_support gmock gtest_main)
  pw_use_fakes(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED mp4_fixtures)
endfunction()

pw_mp4_test(mp4_editor_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mp4_editor_test.cpp
  LIBS pw_mp4 pw_fake_files)
pw_mp4_test(mp4_offsets_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mp4_offsets_test.cpp LIBS pw_mp4)
pw_mp4_test(mp4_writers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mp4_writers_test.cpp LIBS pw_mp4)
pw_mp4_test(mp4_faults_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mp4_faults_test.cpp
  LIBS pw_mp4 pw_fake_files)
pw_mp4_test(mp4_fixtures_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mp4_fixtures_test.cpp
  LIBS pw_mp4_extra_tags pw_tag_set pw_fake_quillcore)
pw_mp4_test(mp4_large_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mp4_large_test.cpp
  LIBS pw_mp4 pw_mp4_extra_tags pw_tag_set pw_fake_quillcore)
pw_mp4_test(mp4_temp_name_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mp4_temp_name_test.cpp
  LIBS pw_mp4 pw_fake_files)
# Its own program: it replaces the global operator new.
pw_mp4_test(mp4_alloc_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mp4_alloc_test.cpp LIBS pw_mp4)
