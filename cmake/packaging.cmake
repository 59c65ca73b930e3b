# CPack: a ZIP for Windows, a tar.gz elsewhere, holding every component in
# one folder: the suite, the stand-in and, at its top, the Bazel files. `cpack --config <build>/CPackConfig.cmake` after a build;
# the archives land in <build>/packages.
set(CPACK_PACKAGE_NAME native_zorl)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "End-to-end test suite of the zorl messaging tool")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_VERBATIM_VARIABLES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()
# Each component installed by name, all into one archive: so the Bazel
# files, which a plain `cmake --install` leaves out, are packed too.
set(CPACK_COMPONENTS_ALL suite stand_in bazel)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
