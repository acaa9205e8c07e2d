# The libFuzzer targets over RunBridge and over the MP4 editor. Built only with clang and
# PW_FUZZ=ON; fuzz/run.sh makes such a build of its own (build/fuzz) with the sanitizers and
# coverage on every library.
if(PW_FUZZ AND NOT PW_WIN32)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "PW_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_executable(run_bridge_fuzz ${CMAKE_CURRENT_LIST_DIR}/run_bridge_fuzz.cpp)
  target_compile_options(run_bridge_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(run_bridge_fuzz PRIVATE -fsanitize=fuzzer)
  # RunBridge and every part it drives are real (pw_app); PluginLocator and the run log are reset
  # between inputs (pw_plugin, pw_run_log). The system, the tag-set library and the plug-in are
  # the fakes of tests/fakes.
  target_link_libraries(run_bridge_fuzz PRIVATE
    pw_app pw_plugin pw_run_log pw_fake_log pw_fake_system pw_fake_quillcore pw_fake_plugin)
  pw_use_fakes(run_bridge_fuzz)
  # The MP4 editor's four operations on files in memory (pw_fake_files), every offset judged by
  # the tests' own reader (pw_mp4_judge), then again with one file call failing.
  add_executable(mp4_editor_fuzz ${CMAKE_CURRENT_LIST_DIR}/mp4_editor_fuzz.cpp)
  target_compile_options(mp4_editor_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(mp4_editor_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_libraries(mp4_editor_fuzz PRIVATE pw_mp4 pw_fake_files pw_mp4_judge pw_wire)
  # The offset codecs alone, moved past 4 GiB (no file in memory reaches that far).
  add_executable(mp4_offsets_fuzz ${CMAKE_CURRENT_LIST_DIR}/mp4_offsets_fuzz.cpp)
  target_compile_options(mp4_offsets_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(mp4_offsets_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_libraries(mp4_offsets_fuzz PRIVATE pw_mp4)
  # Their hand-built seeds (fuzz/run.sh runs it).
  add_executable(mp4_seeds ${CMAKE_CURRENT_LIST_DIR}/mp4_seeds.cpp)
  target_link_libraries(mp4_seeds PRIVATE pw_hand_built_mp4)
endif()
