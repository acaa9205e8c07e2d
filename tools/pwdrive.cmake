# pwdrive.exe, the reference parent: a Windows console program beside pipewright.exe.
#   pwdrive.cpp          the run from the command line to the exit code
#   options.*            the command line, --help, --version
#   request.*            the output path and the tag block
#   output_file.*        the output's checks before the run, and its identity before and after
#   audio_input.*, wav_header.*   the audio: a WAV file, raw PCM or standard input
#   run.*, progress.*    the exchange with the bridge and its report
#   console.*            what pwdrive says: wide characters to a console, the ANSI code page
#                        elsewhere
#   paths.*              a path's folder, and whether a file or a folder is there
#   bridge_place.*       where the bridge is, and the quillcore.dll it is lent
#   install_check.*, plugin_setting.*, pe_image.*   --check: the install, the registry value,
#                        the DLLs read as files
if(PW_WIN32)
  add_executable(pwdrive
    ${CMAKE_CURRENT_LIST_DIR}/pwdrive.cpp
    ${CMAKE_CURRENT_LIST_DIR}/options.cpp
    ${CMAKE_CURRENT_LIST_DIR}/request.cpp
    ${CMAKE_CURRENT_LIST_DIR}/audio_input.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wav_header.cpp
    ${CMAKE_CURRENT_LIST_DIR}/run.cpp
    ${CMAKE_CURRENT_LIST_DIR}/progress.cpp
    ${CMAKE_CURRENT_LIST_DIR}/console.cpp
    ${CMAKE_CURRENT_LIST_DIR}/output_file.cpp
    ${CMAKE_CURRENT_LIST_DIR}/paths.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bridge_place.cpp
    ${CMAKE_CURRENT_LIST_DIR}/install_check.cpp
    ${CMAKE_CURRENT_LIST_DIR}/plugin_setting.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pe_image.cpp)
  target_compile_definitions(pwdrive PRIVATE _WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE
    PW_VERSION="${PROJECT_VERSION}")
  target_link_libraries(pwdrive PRIVATE pw_parent pw_run_log pw_crash shell32 advapi32)
  # --version prints where the build came from (cmake/build_record.cmake).
  add_dependencies(pwdrive pw_build_record)
  target_include_directories(pwdrive PRIVATE ${CMAKE_BINARY_DIR}/generated)
  set_target_properties(pwdrive PROPERTIES OUTPUT_NAME pwdrive
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  pw_version_resource(pwdrive DESCRIPTION "pipewright reference parent")
endif()
