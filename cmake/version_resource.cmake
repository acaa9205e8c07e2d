# pw_version_resource(<target> DESCRIPTION <text> [MANIFEST <file.in>])
#
# Gives a Windows program or DLL a version resource carrying the project's version (project()
# in the top CMakeLists.txt: the one number that also names the release archive and that
# `pwdrive.exe --version` prints). With MANIFEST, the manifest template is configured with the
# same number (@PW_MANIFEST_VERSION@, four parts) and embedded as the program's manifest.
function(pw_version_resource target)
  cmake_parse_arguments(V "" "DESCRIPTION;MANIFEST" "" ${ARGN})
  foreach(part MAJOR MINOR PATCH TWEAK)
    set(${part} ${PROJECT_VERSION_${part}})
    if(NOT ${part} MATCHES "^[0-9]+$")
      set(${part} 0)
    endif()
  endforeach()
  set(PW_RC_VERSION_COMMAS "${MAJOR},${MINOR},${PATCH},${TWEAK}")
  set(PW_MANIFEST_VERSION "${MAJOR}.${MINOR}.${PATCH}.${TWEAK}")

  get_target_property(type ${target} TYPE)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  if(type STREQUAL "SHARED_LIBRARY")
    set(PW_RC_FILETYPE VFT_DLL)
    set(PW_RC_FILE ${name}.dll)
  else()
    set(PW_RC_FILETYPE VFT_APP)
    set(PW_RC_FILE ${name}.exe)
  endif()
  # The copyright line of LICENSE, as Explorer's Copyright field shows it.
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE PW_RC_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
  if(NOT PW_RC_COPYRIGHT)
    message(FATAL_ERROR "LICENSE has no line starting with \"Copyright \"")
  endif()
  set(PW_RC_NAME ${name})
  set(PW_RC_DESCRIPTION "${V_DESCRIPTION}")

  set(PW_RC_MANIFEST "")
  if(V_MANIFEST)
    set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
    configure_file(${V_MANIFEST} ${manifest} @ONLY)
    # 1 = CREATEPROCESS_MANIFEST_RESOURCE_ID, 24 = RT_MANIFEST
    set(PW_RC_MANIFEST "1 24 \"${manifest}\"")
  endif()

  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  if(V_MANIFEST)
    # The resource compiler reads the manifest: a new one must rebuild the resource.
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${manifest})
  endif()
endfunction()
