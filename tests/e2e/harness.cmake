# The Windows-side test harness (harness.h), one library a part, each naming what it links;
# pw_e2e_harness is all of it, for the test programs.
set(PW_E2E_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(pw_e2e_files STATIC ${PW_E2E_DIR}/harness_files.cpp)
target_link_libraries(pw_e2e_files PRIVATE gtest)

add_library(pw_e2e_wire STATIC ${PW_E2E_DIR}/harness_wire.cpp)
target_link_libraries(pw_e2e_wire PRIVATE gtest pw_tagset_format)

add_library(pw_e2e_trace STATIC ${PW_E2E_DIR}/harness_trace.cpp)
target_link_libraries(pw_e2e_trace PRIVATE gtest pw_e2e_files)

add_library(pw_e2e_registry STATIC ${PW_E2E_DIR}/harness_registry.cpp)
target_link_libraries(pw_e2e_registry PRIVATE gtest pw_e2e_files advapi32)

add_library(pw_e2e_bridge STATIC ${PW_E2E_DIR}/harness_bridge.cpp)
target_link_libraries(pw_e2e_bridge PUBLIC pw_e2e_trace PRIVATE gtest pw_parent pw_e2e_files)

add_library(pw_e2e_plugin_log STATIC ${PW_E2E_DIR}/harness_plugin_log.cpp)
target_link_libraries(pw_e2e_plugin_log PUBLIC pw_e2e_bridge PRIVATE pw_e2e_files)

add_library(pw_e2e_process STATIC ${PW_E2E_DIR}/harness_process.cpp)
target_link_libraries(pw_e2e_process PRIVATE gtest)

add_library(pw_e2e_harness INTERFACE)
target_link_libraries(pw_e2e_harness INTERFACE pw_e2e_bridge pw_e2e_wire pw_e2e_trace
  pw_e2e_files pw_e2e_registry pw_e2e_plugin_log pw_e2e_process)
