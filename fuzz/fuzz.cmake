# The fuzzers over RunBridge and over the MP4 editor. Each is built one of two ways:
#   with PW_FUZZ (clang only; fuzz/run.sh makes such a build of its own, build/fuzz, with the
#     sanitizers and coverage on every library): <fuzzer>, libFuzzer's program;
#   otherwise, natively: <fuzzer>_regressions, the same code run once over each input of
#     fuzz/regressions/<fuzzer>/ (inputs that once found a fault, named for it; fuzz/run.sh copies
#     a new one there), a test under the build's sanitizers (the test command's: ASan and UBSan).
# The system and the tag-set library are the fakes of tests/fakes.
function(pw_fuzzer name)
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  if(PW_FUZZ)
    set(program ${name})
    add_executable(${program} ${source})
    target_compile_options(${program} PRIVATE -fsanitize=fuzzer)
    target_link_options(${program} PRIVATE -fsanitize=fuzzer)
  else()
    set(program ${name}_regressions)
    add_executable(${program} ${source} ${CMAKE_CURRENT_SOURCE_DIR}/regression_main.cpp)
    add_test(NAME ${program}
      COMMAND ${program} ${CMAKE_CURRENT_SOURCE_DIR}/regressions/${name})
    set_tests_properties(${program} PROPERTIES TIMEOUT 300)
  endif()
  target_link_libraries(${program} PRIVATE ${F_LIBS})
  pw_use_fakes(${program})
endfunction()

if(NOT PW_WIN32)
  if(PW_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "PW_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  # Parent byte streams through RunBridge: RunBridge and every part it drives are real (pw_app);
  # PluginLocator and the run log are reset between inputs (pw_plugin, pw_run_log); the plug-in
  # is the fake of tests/fakes.
  pw_fuzzer(run_bridge_fuzz LIBS
    pw_app pw_plugin pw_run_log pw_fake_log pw_fake_system pw_fake_quillcore pw_fake_plugin)
  # The MP4 editor's four operations on files in memory (pw_fake_files), every offset judged by
  # the tests' own reader (pw_mp4_judge), then again with one file call failing.
  pw_fuzzer(mp4_editor_fuzz LIBS pw_mp4 pw_fake_files pw_mp4_judge pw_wire)
  # The offset codecs alone, moved past 4 GiB (no file in memory reaches that far).
  pw_fuzzer(mp4_offsets_fuzz LIBS pw_mp4)
endif()
if(PW_FUZZ AND NOT PW_WIN32)
  # Their hand-built seeds (fuzz/run.sh runs it).
  add_executable(mp4_seeds ${CMAKE_CURRENT_LIST_DIR}/mp4_seeds.cpp)
  target_link_libraries(mp4_seeds PRIVATE pw_hand_built_mp4)
endif()
