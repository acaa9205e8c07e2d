# Output paths near the limit of a Windows file call with an ANSI name (259 bytes), under Wine:
#  paths_tests  encodes through the bridge and the stand-in plug-in to outputs of 240 to 259
#               bytes; the output's folder then holds the output alone, and the relay trace shows
#               no longer path passed to CreateFileA or MoveFileExA
#  paths_files  checks those files from the Linux side: top-level boxes ftyp, moov, mdat and the
#               five extra items (mutagen), the audio (ffmpeg)
pw_e2e_test(paths_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/paths_tests.cpp TIMEOUT 300)

pw_e2e_file_check(paths_tests PW_PATHS_ARTIFACTS paths_files
  ${CMAKE_CURRENT_LIST_DIR}/paths_files.py 120)
