# Placeholder until the MP4 editor's file layer lands.
add_library(pw_platform_files INTERFACE)
