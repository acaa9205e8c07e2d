# The libFuzzer target over RunBridge. Built only with clang and PW_FUZZ=ON; fuzz/run.sh makes
# such a build of its own (build/f-fuzz) with the sanitizers and coverage on every library.
if(PW_FUZZ AND NOT PW_WIN32)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "PW_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_executable(run_bridge_fuzz ${CMAKE_CURRENT_LIST_DIR}/run_bridge_fuzz.cpp)
  target_compile_options(run_bridge_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(run_bridge_fuzz PRIVATE -fsanitize=fuzzer)
  # The real bridge parts, over the fake system; quillcore, the plug-in and the extra MP4 items
  # are the fuzzer's own.
  target_link_libraries(run_bridge_fuzz PRIVATE
    pw_app pw_link pw_plugin pw_plugin_contract pw_plugin_tags pw_tag_set pw_tagset_format
    pw_fake_system)
endif()
