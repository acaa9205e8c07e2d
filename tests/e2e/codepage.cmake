# The bridge in the double-byte ANSI code pages 932 (Japanese) and 950 (Traditional Chinese),
# under Wine, which takes the code page from the Unix locale of the program it starts: the same
# test program runs once per code page with LANG and LC_ALL set for it, and checks GetACP()
# before anything else. codepage_<n>_files then reads the tags of its encode with mutagen.
foreach(page 932 950)
  if(page EQUAL 932)
    set(locale ja_JP.UTF-8)
  else()
    set(locale zh_TW.UTF-8)
  endif()
  pw_e2e_test(codepage_${page}_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/codepage_tests.cpp
    TIMEOUT 300 ENV LANG=${locale} LC_ALL=${locale} PW_EXPECT_ACP=${page})
  pw_e2e_file_check(codepage_${page}_tests PW_CODEPAGE_ARTIFACTS codepage_${page}_files
    ${CMAKE_CURRENT_LIST_DIR}/codepage_files.py 120)
endforeach()
