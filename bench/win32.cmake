# Windows-side benchmarks, run under Wine by bench/run.sh: the parent that times the bridge (on
# the parent-side library, with its tag block writer for the tag step), and
# the floors it measures the bridge against (on the records of wire/ alone).
if(PW_WIN32)
  add_executable(pw_bench_parent ${CMAKE_CURRENT_LIST_DIR}/bench_parent.cpp)
  target_link_libraries(pw_bench_parent PRIVATE pw_parent advapi32)
  add_executable(pw_min_reader WIN32 ${CMAKE_CURRENT_LIST_DIR}/min_reader.cpp)
  add_executable(pw_record_reader WIN32 ${CMAKE_CURRENT_LIST_DIR}/record_reader.cpp)
  add_executable(pw_min_answer WIN32 ${CMAKE_CURRENT_LIST_DIR}/min_answer.cpp)
  # The loads any bridge makes before its status byte: quillcore.dll imported, the registry.
  add_executable(pw_ready_floor WIN32 ${CMAKE_CURRENT_LIST_DIR}/ready_floor.cpp)
  target_link_libraries(pw_ready_floor PRIVATE pw_tagset_library pw_wire advapi32)
  foreach(floor pw_min_reader pw_record_reader pw_min_answer)
    target_link_libraries(${floor} PRIVATE pw_wire)
  endforeach()
  set_target_properties(pw_bench_parent pw_min_reader pw_record_reader pw_min_answer pw_ready_floor
    PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()
