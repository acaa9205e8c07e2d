# The MP4 editor's file layer: Win32 calls on the Windows build, POSIX calls natively.
if(PW_WIN32)
  add_library(pw_platform_files STATIC ${CMAKE_CURRENT_LIST_DIR}/win32/files_win32.cpp)
else()
  add_library(pw_platform_files STATIC ${CMAKE_CURRENT_LIST_DIR}/posix/files_posix.cpp)
endif()
