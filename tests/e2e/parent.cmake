# The parent-side library (parent/) itself, under Wine: parent_tests uses pw_parent as an
# integrator's parent does, against the real bridge and fake_bridge.exe (harness.cmake).
pw_e2e_test(parent_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/parent_tests.cpp LIBS pw_parent
  TIMEOUT 300)
add_dependencies(parent_tests pw_fake_bridge)
