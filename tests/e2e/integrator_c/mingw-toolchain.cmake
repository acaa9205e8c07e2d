# A mingw-w64 toolchain file as many projects write one: the project's own (the compilers of the
# posix thread model, as the parent side's libraries are built; programs searched anywhere,
# libraries and headers in the target's root only), and packages too searched in the target's
# root only, so that CMAKE_PREFIX_PATH alone does not find a package outside that root.
include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/mingw-i686.cmake)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
