# pwdrive.exe, the reference parent: a Windows console program beside pipewright.exe.
#   pwdrive.cpp          the run from the command line to the exit code
#   options.*            the command line, --help, --version
#   request.*            the output path and the tag block
#   audio_input.*, wav_header.*   the audio: a WAV file, raw PCM or standard input
#   run.*, progress.*    the exchange with the bridge and its report
#   console.*            what pwdrive says, and the user's text in the ANSI code page
if(PW_WIN32)
  add_executable(pwdrive
    ${CMAKE_CURRENT_LIST_DIR}/pwdrive.cpp
    ${CMAKE_CURRENT_LIST_DIR}/options.cpp
    ${CMAKE_CURRENT_LIST_DIR}/request.cpp
    ${CMAKE_CURRENT_LIST_DIR}/audio_input.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wav_header.cpp
    ${CMAKE_CURRENT_LIST_DIR}/run.cpp
    ${CMAKE_CURRENT_LIST_DIR}/progress.cpp
    ${CMAKE_CURRENT_LIST_DIR}/console.cpp)
  target_compile_definitions(pwdrive PRIVATE _WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE
    PW_VERSION="${PROJECT_VERSION}")
  target_link_libraries(pwdrive PRIVATE pw_parent pw_run_log shell32)
  # --version prints where the build came from (cmake/build_record.cmake).
  add_dependencies(pwdrive pw_build_record)
  target_include_directories(pwdrive PRIVATE ${CMAKE_BINARY_DIR}/generated)
  set_target_properties(pwdrive PROPERTIES OUTPUT_NAME pwdrive
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  pw_version_resource(pwdrive DESCRIPTION "pipewright reference parent")
endif()
