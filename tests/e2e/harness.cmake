# The Windows-side test harness (harness.h), one library a part, each naming what it links;
# pw_e2e_harness is all of it, for the test programs.
set(PW_E2E_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(pw_e2e_files STATIC ${PW_E2E_DIR}/harness_files.cpp)
target_link_libraries(pw_e2e_files PRIVATE gtest pw_parent)

add_library(pw_e2e_wire STATIC ${PW_E2E_DIR}/harness_wire.cpp)
target_link_libraries(pw_e2e_wire PRIVATE gtest pw_parent)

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

# Its headers, included by their path ("tests/e2e/harness.h"); harness_wire.h's records are the
# wire room's.
target_link_libraries(pw_e2e_wire PUBLIC pw_wire)
foreach(part pw_e2e_files pw_e2e_wire pw_e2e_trace pw_e2e_registry pw_e2e_bridge pw_e2e_plugin_log
    pw_e2e_process)
  target_include_directories(${part} PUBLIC ${PROJECT_SOURCE_DIR})
endforeach()

# The misbehaving bridge of the parents' tests (pwdrive.exe, the parent-side library), a Windows
# program among the fakes of the test world.
add_executable(pw_fake_bridge WIN32 ${PW_E2E_DIR}/../fakes/fake_bridge.cpp)
target_link_libraries(pw_fake_bridge PRIVATE pw_wire)
set_target_properties(pw_fake_bridge PROPERTIES OUTPUT_NAME fake_bridge
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
