# The parent-side library (parent/) itself, under Wine, used as integrators use it:
#   parent_tests      pw_parent (C++) against the real bridge and fake_bridge.exe (harness.cmake)
#   c_parent_run      c_parent.exe, a parent in C built with the C compiler against pwparent.dll
#                     alone: every call of the C interface, against the real bridge and
#                     fake_bridge.exe (the same source is built with the MSVC ABI and in a
#                     project of C alone by integrator_tests.py)
#   c_parent_files    the file it had made, from the Linux side (ffmpeg, mutagen)
#   pwparent_dll      pwparent.dll exports the .def's functions undecorated, imports only system
#                     DLLs (objdump)
#   parent_outside_projects  the README's example built as an outside project, through
#                     add_subdirectory and through the installed package, and run
#   parent_link_lines the kit README.txt's link lines of the three forms, as written there
#   parent_c_only_project    c_parent.c in an outside project of C alone on
#                     pipewright::parent_c_static, found by pipewright_DIR through a toolchain
#                     file that searches packages in its root only, and run
#   parent_msvc_abi   c_parent.c built with the MSVC ABI (clang-cl, lld-link, no mingw-w64
#                     runtime) against pwparent.dll and an import library made from pwparent.def
#                     (integrator_tests.py)
pw_e2e_test(parent_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/parent_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import_hook.cpp LIBS pw_parent TIMEOUT 300)
add_dependencies(parent_tests pw_fake_bridge pwdrive)

add_executable(c_parent ${CMAKE_CURRENT_LIST_DIR}/c_parent.c)
target_link_libraries(c_parent PRIVATE pipewright::parent_c advapi32)
set_target_properties(c_parent PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
target_compile_options(c_parent PRIVATE -pedantic)
add_dependencies(c_parent pipewright quillcore aac pw_fake_bridge)
pw_e2e_run(c_parent_run c_parent 300 PW_C_PARENT_VERSION=${PROJECT_VERSION})
pw_e2e_file_check(c_parent_run PW_C_PARENT_ARTIFACTS c_parent_files
  ${CMAKE_CURRENT_LIST_DIR}/c_parent_files.py 120)

add_test(NAME pwparent_dll
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/parent_dll.py ${PW_OBJDUMP}
          $<TARGET_FILE:pwparent> ${CMAKE_SOURCE_DIR}/parent/pwparent.def)
set_tests_properties(pwparent_dll PROPERTIES TIMEOUT 60)

foreach(outside parent_outside_projects=OutsideProject parent_link_lines=LinkLines.test_link_lines
    parent_c_only_project=CParent.test_c_only_project parent_msvc_abi=CParent.test_msvc_abi)
  string(REPLACE "=" ";" outside ${outside})
  list(GET outside 0 test)
  list(GET outside 1 cases)
  add_test(NAME ${test}
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/integrator_tests.py
            --source ${CMAKE_SOURCE_DIR} --build ${CMAKE_BINARY_DIR} --version ${PROJECT_VERSION}
            --work ${CMAKE_CURRENT_BINARY_DIR}/outside_projects ${cases})
  set_tests_properties(${test} PROPERTIES RESOURCE_LOCK wine_registry
    FIXTURES_REQUIRED wine_prefix TIMEOUT 900)
endforeach()
