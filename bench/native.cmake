# Native benchmarks: the allocation count of a run and the tagging pass against a plain copy.
# They print figures; none is a test. bench/run.sh builds them in build/f-bench (Release).
if(NOT PW_WIN32 AND NOT PW_SANITIZE AND NOT PW_FUZZ)
  add_executable(alloc_count_bench ${CMAKE_CURRENT_LIST_DIR}/alloc_count_bench.cpp)
  target_link_libraries(alloc_count_bench PRIVATE
    pw_app pw_link pw_plugin pw_plugin_contract pw_plugin_tags pw_mp4_extra_tags pw_mp4
    pw_tag_set pw_files)

  add_executable(tagging_bench ${CMAKE_CURRENT_LIST_DIR}/tagging_bench.cpp)
  target_link_libraries(tagging_bench PRIVATE
    pw_mp4_extra_tags pw_mp4 pw_tag_set pw_files pw_fake_quillcore)
endif()
