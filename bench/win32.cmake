# Windows-side benchmarks, run under Wine by bench/run.sh: the parent that times both (on the
# parent-side library), and the minimal programs it measures the bridge against (link/wire.h, the
# records, by its path).
if(PW_WIN32)
  add_executable(pw_bench_parent ${CMAKE_CURRENT_LIST_DIR}/bench_parent.cpp)
  target_link_libraries(pw_bench_parent PRIVATE pw_parent advapi32)
  add_executable(pw_min_reader WIN32 ${CMAKE_CURRENT_LIST_DIR}/min_reader.cpp)
  add_executable(pw_record_reader WIN32 ${CMAKE_CURRENT_LIST_DIR}/record_reader.cpp)
  add_executable(pw_min_answer WIN32 ${CMAKE_CURRENT_LIST_DIR}/min_answer.cpp)
  set_target_properties(pw_bench_parent pw_min_reader pw_record_reader pw_min_answer PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()
