# A bounded fuzz run of RunBridge (clang, libFuzzer, ASan, UBSan) as part of the native tests.
# fuzz/run.sh builds the fuzzer in build/f-fuzz, apart from this build.
find_program(PW_CLANGXX clang++)
if(PW_CLANGXX)
  add_test(NAME fuzz_run_bridge COMMAND bash ${CMAKE_SOURCE_DIR}/fuzz/run.sh 30)
  set_tests_properties(fuzz_run_bridge PROPERTIES TIMEOUT 900)
endif()
