# Where a build came from: the commit, the toolchain and the command that rebuilds it.
#
#   cmake -DSOURCE=<tree> -DCXX=<compiler> -DLD=<linker> -DVERSION=<version> [-DEPOCH=<seconds>]
#         -DTEXT=<build-record.txt> -DHEADER=<build_record.h> -P build_record.cmake
#
# EPOCH: the archive time scripts/release.sh packs with; the rebuild command then names it, so
# that the same command gives the same bytes also where the clone has no history.
#
# Writes the record as text (the release archive carries it as BUILDINFO.txt) and as a C++
# header (`pwdrive.exe --version` prints it). Run by the build on every build (target
# pw_build_record), so a new commit is in the next build without a new configure; a file whose
# content stays the same is not touched, so nothing is rebuilt for nothing.
cmake_minimum_required(VERSION 3.20)

function(first_line out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text ERROR_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR text STREQUAL "")
    set(${out} "unknown" PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "\n.*" "" text "${text}")
  string(STRIP "${text}" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The Debian package that holds a file, and its version: "<package> <version>".
function(debian_package out path)
  set(${out} "" PARENT_SCOPE)
  execute_process(COMMAND dpkg-query -S "${path}" OUTPUT_VARIABLE owner ERROR_QUIET
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    return()
  endif()
  string(REGEX REPLACE ":.*" "" owner "${owner}")
  string(REGEX REPLACE ",.*" "" owner "${owner}")
  string(STRIP "${owner}" owner)
  first_line(version dpkg-query -W -f=\${Version} ${owner})
  set(${out} "${owner} ${version}" PARENT_SCOPE)
endfunction()

first_line(commit git -C "${SOURCE}" rev-parse HEAD)
execute_process(COMMAND git -C "${SOURCE}" status --porcelain --untracked-files=no
                OUTPUT_VARIABLE dirty ERROR_QUIET RESULT_VARIABLE rc)
if(rc EQUAL 0 AND NOT dirty STREQUAL "")
  set(commit "${commit}, with changes not committed")
endif()

find_program(real_cxx NAMES ${CXX})
get_filename_component(real_cxx "${real_cxx}" REALPATH)
first_line(compiler ${CXX} --version)
debian_package(compiler_package "${real_cxx}")
find_program(real_ld NAMES ${LD})
get_filename_component(real_ld "${real_ld}" REALPATH)
first_line(binutils ${LD} --version)
debian_package(binutils_package "${real_ld}")
first_line(runtime dpkg-query -W -f=\${Version} mingw-w64-i686-dev)
set(debian "unknown")
if(EXISTS /etc/debian_version)
  file(STRINGS /etc/debian_version debian LIMIT_COUNT 1)
endif()

set(rebuild "bash scripts/release.sh")
if(EPOCH)
  set(rebuild "SOURCE_DATE_EPOCH=${EPOCH} ${rebuild}")
endif()
# At most 80 columns a line: README.txt's width.
set(lines
  "pipewright ${VERSION}"
  "commit:   ${commit}"
  "compiler: ${compiler}"
  "          Debian package ${compiler_package}"
  "binutils: ${binutils}"
  "          Debian package ${binutils_package}"
  "runtime:  mingw-w64 ${runtime}"
  "          Debian package mingw-w64-i686-dev ${runtime}"
  "system:   Debian ${debian}"
  "rebuild:  in a clone of the sources at that commit, on Debian 12:"
  "          ${rebuild}")
string(REPLACE ";" "\n" text "${lines}")
file(CONFIGURE OUTPUT "${TEXT}" CONTENT "${text}\n" @ONLY)

string(REPLACE "\\" "\\\\" escaped "${text}")
string(REPLACE "\"" "\\\"" escaped "${escaped}")
string(REPLACE "\n" "\\n\"\n    \"" escaped "${escaped}")
file(CONFIGURE OUTPUT "${HEADER}" CONTENT
"// Made by cmake/build_record.cmake: where this build came from.
#pragma once

constexpr char kBuildRecord[] =
    \"${escaped}\\n\";
" @ONLY)
