# Native benchmarks: the allocation count of a run and the tagging pass against a plain copy.
# They print figures; none is a test. bench/run.sh builds them in build/bench-native (Release). Not in
# the sanitizer or fuzzing builds: the allocation count replaces malloc and operator new, which
# AddressSanitizer owns there, and timings under instrumentation would say nothing.
if(NOT PW_WIN32 AND NOT PW_SANITIZE AND NOT PW_FUZZ)
  # RunBridge with every part real over the fakes of tests/fakes (system, tag-set library,
  # plug-in); PluginLocator is reset between runs (pw_plugin).
  add_executable(alloc_count_bench ${CMAKE_CURRENT_LIST_DIR}/alloc_count_bench.cpp)
  target_link_libraries(alloc_count_bench PRIVATE
    pw_app pw_plugin pw_fake_log pw_fake_system pw_fake_quillcore pw_fake_plugin pw_tag_block)
  pw_use_fakes(alloc_count_bench)

  # Mp4ExtraTagWriter over the POSIX files, its texts from the fake tag-set library.
  add_executable(tagging_bench ${CMAKE_CURRENT_LIST_DIR}/tagging_bench.cpp)
  target_link_libraries(tagging_bench PRIVATE pw_mp4_extra_tags pw_tag_set pw_fake_quillcore)
  pw_use_fakes(tagging_bench)
endif()
