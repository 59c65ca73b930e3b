# What `cmake --install` puts under the prefix: the suite with its CMake
# package and docs (component suite), and the stand-in zorl (component
# stand_in), which a team testing its own zorl leaves out:
#   cmake --install build --component suite --prefix /opt/native_zorl
# The release archives also hold, at their top, what Bazel loads the rule
# from (component bazel, installed only when named).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/native_zorl")

install(TARGETS native_zorl native_zorl_pages EXPORT native_zorl_suite
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT suite)
get_target_property(stand_in native_zorl::zorl ALIASED_TARGET)
install(TARGETS ${stand_in} EXPORT native_zorl_stand_in
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT stand_in)

# find_package(native_zorl): imported targets native_zorl::native_zorl and,
# when installed, native_zorl::zorl; and native_zorl_discover_tests().
install(EXPORT native_zorl_suite NAMESPACE native_zorl:: FILE native_zorl-suite-targets.cmake
  DESTINATION "${package_dir}" COMPONENT suite)
install(EXPORT native_zorl_stand_in NAMESPACE native_zorl:: FILE native_zorl-stand_in-targets.cmake
  DESTINATION "${package_dir}" COMPONENT stand_in)
configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/native_zorl-config.cmake.in"
  "${PROJECT_BINARY_DIR}/native_zorl-config.cmake"
  INSTALL_DESTINATION "${package_dir}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/native_zorl-config-version.cmake"
  COMPATIBILITY SameMinorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/native_zorl-config.cmake"
  "${PROJECT_BINARY_DIR}/native_zorl-config-version.cmake"
  "${CMAKE_CURRENT_LIST_DIR}/NativeZorlDiscoverTests.cmake"
  "${CMAKE_CURRENT_LIST_DIR}/NativeZorlListTests.cmake"
  DESTINATION "${package_dir}" COMPONENT suite)

install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT suite)
if(IS_DIRECTORY "${PROJECT_SOURCE_DIR}/docs")
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/docs/" DESTINATION "${CMAKE_INSTALL_DOCDIR}/docs" COMPONENT suite)
endif()

configure_file("${CMAKE_CURRENT_LIST_DIR}/bazel/MODULE.bazel.in" "${PROJECT_BINARY_DIR}/MODULE.bazel" @ONLY)
install(FILES
  "${CMAKE_CURRENT_LIST_DIR}/bazel/BUILD.bazel"
  "${PROJECT_BINARY_DIR}/MODULE.bazel"
  "${PROJECT_SOURCE_DIR}/examples/bazel/native_zorl.bzl"
  DESTINATION . COMPONENT bazel EXCLUDE_FROM_ALL)
install(PROGRAMS "${PROJECT_SOURCE_DIR}/examples/bazel/run_suite.sh" DESTINATION . COMPONENT bazel EXCLUDE_FROM_ALL)
