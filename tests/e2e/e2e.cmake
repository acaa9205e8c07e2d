# Windows-side tests, run under Wine by ctest: the functions every group uses, the prefix, the
# bridge's file check and the link tests.
#
# Included by tests/CMakeLists.txt in the win32 build, after harness.cmake. Run as a script
# (cmake -DEXE=... -DOBJDUMP=... -P e2e.cmake) it checks the bridge's file type, subsystem,
# time stamp, address-space flags and import table instead.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.20)
  function(fail message)
    message(FATAL_ERROR "${EXE}: ${message}")
  endfunction()

  execute_process(COMMAND ${OBJDUMP} -f ${EXE} OUTPUT_VARIABLE header RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("objdump -f failed")
  endif()
  if(NOT header MATCHES "file format pei-i386" OR NOT header MATCHES "architecture: i386,")
    fail("not a PE32 executable for Intel 80386:\n${header}")
  endif()

  set(ENV{TZ} UTC)  # objdump shows the time stamp as a local date
  execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("objdump -p failed")
  endif()
  string(REGEX MATCH "\nCharacteristics[^\n]*(\n\t[^\n]*)*" characteristics "${dump}")
  if(NOT characteristics MATCHES "\n\texecutable" OR characteristics MATCHES "\n\tDLL")
    fail("not an executable program:${characteristics}")
  endif()
  if(NOT dump MATCHES "\nMagic[ \t]+010b[ \t]+\\(PE32\\)")
    fail("no PE32 optional header")
  endif()
  if(NOT dump MATCHES "\nSubsystem[ \t]+00000002[ \t]+\\(Windows GUI\\)")
    fail("not the GUI subsystem")
  endif()
  # No build time in the header, so that the same sources give the same bytes: 0, 1970.
  if(NOT dump MATCHES "\nTime/Date[ \t]+Thu Jan  1 00:00:00 1970\n")
    string(REGEX MATCH "\nTime/Date[^\n]*" stamp "${dump}")
    fail("has a time stamp:${stamp}")
  endif()
  string(REGEX MATCH "\nDllCharacteristics[^\n]*(\n\t[^\n]*)*" flags "${dump}")
  foreach(flag DYNAMIC_BASE NX_COMPAT)
    if(NOT flags MATCHES "\n\t+${flag}(\n|$)")
      fail("DllCharacteristics without ${flag}:${flags}")
    endif()
  endforeach()

  # The import table: one block per DLL, "DLL Name: X", a header line, then one member a line.
  set(system_dlls kernel32.dll user32.dll advapi32.dll msvcrt.dll gdi32.dll ntdll.dll
      shell32.dll ole32.dll oleaut32.dll comctl32.dll version.dll shlwapi.dll)
  string(REPLACE "\n" ";" lines "${dump}")
  set(dll "")
  set(dlls "")
  set(quillcore_members "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*DLL Name: (.+)$")
      string(STRIP "${CMAKE_MATCH_1}" dll)
      string(TOLOWER "${dll}" dll)
      list(APPEND dlls ${dll})
    elseif(line MATCHES "^[ \t]*$")
      set(dll "")
    elseif(dll STREQUAL "quillcore.dll" AND line MATCHES "^\t[0-9a-f]+\t +([0-9]+)  (.*)$")
      list(APPEND quillcore_members "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  if(NOT dlls)
    fail("no import table found")
  endif()
  foreach(dll IN LISTS dlls)
    if(NOT dll STREQUAL "quillcore.dll" AND NOT dll IN_LIST system_dlls)
      fail("imports ${dll}, which is neither a system DLL nor quillcore.dll")
    endif()
  endforeach()
  if(NOT "quillcore.dll" IN_LIST dlls)
    fail("does not import quillcore.dll")
  endif()
  list(SORT quillcore_members)
  set(expected ID3Helper_Alloc ID3Helper_GetDword ID3Helper_GetStr ID3Helper_PutData
      UNC_AnsiToUtf8 UNC_freeStr)
  if(NOT quillcore_members STREQUAL expected)
    fail("imports from quillcore.dll by name: '${quillcore_members}', expected '${expected}'")
  endif()
  message(STATUS "${EXE}: PE32 i386, Windows GUI, no time stamp, DYNAMIC_BASE, NX_COMPAT, "
                 "imports ${dlls}")
  return()
endif()

# ---- the build ---------------------------------------------------------------------------------

set(PW_WINE ${CMAKE_CROSSCOMPILING_EMULATOR})
if(NOT PW_WINE)
  set(PW_WINE wine)
endif()

# The prefix of this build folder: made (when missing) and warmed before the Wine tests,
# its wineserver stopped after them. scripts/wine-env.sh does both.
add_test(NAME wine_prefix_setup
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/wine-env.sh ${CMAKE_BINARY_DIR})
set_tests_properties(wine_prefix_setup PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 180
  RESOURCE_LOCK wine_registry)
add_test(NAME wine_prefix_stop
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/wine-env.sh ${CMAKE_BINARY_DIR} stop)
set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine_prefix TIMEOUT 60
  RESOURCE_LOCK wine_registry)

# pw_e2e_test(<name> SOURCES <files> [LIBS <libs>] [TIMEOUT <seconds>] [ENV <VAR=value>...])
# A GoogleTest exe built into bin/ beside pipewright.exe and run under Wine as one ctest test.
function(pw_e2e_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE pw_e2e_harness ${T_LIBS} gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  add_dependencies(${name} pipewright quillcore aac)
  pw_e2e_run(${name} ${name} ${T_TIMEOUT} ${T_ENV})
endfunction()

# pw_e2e_run(<test> <exe target> <timeout> [<VAR=value>...])
# One ctest run of a GoogleTest exe under Wine. Its stderr goes to <test>.trace in the build's
# tests folder, named in PW_TRACE_FILE: that is where Wine writes the relay trace of the bridges
# it starts (see harness_trace.h).
function(pw_e2e_run test target timeout)
  set(trace ${CMAKE_CURRENT_BINARY_DIR}/${test}.trace)
  add_test(NAME ${test}
    COMMAND sh -c "exec env -u DISPLAY -u WAYLAND_DISPLAY PW_TRACE_FILE=\"$1\" \"$2\" \"$0\" --gtest_color=no 2>\"$1\""
            $<TARGET_FILE:${target}> ${trace} ${PW_WINE})
  set_tests_properties(${test} PROPERTIES
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEARCH=win32;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=\\;winemenubuilder.exe=d;${ARGN}"
    RESOURCE_LOCK wine_registry
    FIXTURES_REQUIRED wine_prefix
    TIMEOUT ${timeout})
endfunction()

# pw_e2e_file_check(<windows test> <variable> <check name> <script> <timeout>)
# The Windows test writes files and a manifest into a folder it finds in <variable> (a Z: path);
# <check name> then runs <script> on that folder from the Linux side (ffmpeg, mutagen).
function(pw_e2e_file_check test variable check script timeout)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${test}_artifacts)
  string(REPLACE "/" "\\" windows_folder "Z:${folder}")
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "${variable}=${windows_folder}")
  set_property(TEST ${test} APPEND PROPERTY FIXTURES_SETUP ${test}_artifacts)
  add_test(NAME ${check} COMMAND /usr/bin/python3 ${script} ${folder})
  set_tests_properties(${check} PROPERTIES FIXTURES_REQUIRED ${test}_artifacts TIMEOUT ${timeout})
endfunction()

# The bridge's file type, subsystem and import table.
if(CMAKE_OBJDUMP)
  set(PW_OBJDUMP ${CMAKE_OBJDUMP})
else()
  find_program(PW_OBJDUMP NAMES i686-w64-mingw32-objdump REQUIRED)
endif()
add_test(NAME pipewright_exe_imports
  COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:pipewright> -DOBJDUMP=${PW_OBJDUMP}
          -P ${PW_E2E_DIR}/e2e.cmake)
set_tests_properties(pipewright_exe_imports PROPERTIES TIMEOUT 60)

# The parent link and the main sequence, played against the real exe.
pw_e2e_test(link_tests SOURCES ${PW_E2E_DIR}/link_tests.cpp)
