# pwdrive.exe, the reference parent: a Windows console program beside pipewright.exe.
if(PW_WIN32)
  add_executable(pwdrive
    ${CMAKE_CURRENT_LIST_DIR}/pwdrive.cpp
    ${CMAKE_CURRENT_LIST_DIR}/audio_input.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bridge_process.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wav_header.cpp)
  target_compile_definitions(pwdrive PRIVATE _WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE
    PW_VERSION="${PROJECT_VERSION}")
  target_link_libraries(pwdrive PRIVATE pw_tagset_format shell32)
  set_target_properties(pwdrive PROPERTIES OUTPUT_NAME pwdrive
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  pw_version_resource(pwdrive DESCRIPTION "pipewright reference parent")
endif()
