# A crash ends the bridge at once, under Wine with a display (crash_tests.cpp): the stand-in
# plug-in crashes in Start, in a WritePcm, in Stop, on a thread of its own, raises the exception
# code 0 or calls abort(); pw_crash_program.exe has the bridge's crash handling and ends in a
# pure virtual call, an exception nobody catches, abort(), or, as the control, crashes without
# it. Wine shows its crash dialog only where there is a display, so the program runs through
# with_display.sh, which starts an Xvfb server of its own for the run (the other Wine tests run
# without a display).
add_executable(pw_crash_program WIN32 ${CMAKE_CURRENT_LIST_DIR}/crash_program.cpp)
target_link_libraries(pw_crash_program PRIVATE pw_crash)
target_compile_options(pw_crash_program PRIVATE -O0)
set_target_properties(pw_crash_program PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

set(pw_wine_without_display ${PW_WINE})
set(PW_WINE ${CMAKE_CURRENT_LIST_DIR}/with_display.sh)
pw_e2e_test(crash_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/crash_tests.cpp TIMEOUT 300
  ENV PW_WINE_PROGRAM=${pw_wine_without_display})
set(PW_WINE ${pw_wine_without_display})
add_dependencies(crash_tests pw_crash_program)
