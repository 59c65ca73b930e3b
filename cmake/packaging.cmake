# CPack: a ZIP for Windows, a tar.gz elsewhere, holding everything installed
# (both components). `cpack --config <build>/CPackConfig.cmake` after a build;
# the archives land in <build>/packages.
set(CPACK_PACKAGE_NAME native_zorl)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "End-to-end test suite of the zorl messaging tool")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")
set(CPACK_VERBATIM_VARIABLES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()
include(CPack)
