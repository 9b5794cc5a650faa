# Read by cpack for each package it makes: the Debian package takes the
# common files and Debian's own (its copyright file, changelog and lintian
# overrides, where the licence is written out), the archives the common
# files and the licence as it stands. Each is still one package, in one
# folder of its name for the archives.
if(CPACK_KESTRUM_FAULTS)
  message(FATAL_ERROR "${CPACK_KESTRUM_FAULTS_REFUSAL}")
endif()
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL Unspecified debian)
else()
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_COMPONENTS_ALL Unspecified archive)
endif()
