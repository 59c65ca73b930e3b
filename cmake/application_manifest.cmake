# The Windows application manifest of our programs (application.manifest):
# paths longer than MAX_PATH where the system allows them (longPathAware), and
# UTF-8 as the code page of the narrow system calls and the C library
# (activeCodePage, Windows 10 1903 and later), the text every path and message
# of ours is held in. The wide calls we make work without it; what we do not
# call ourselves (the C and C++ runtimes) then reads paths as we write them.
# Its compatibility section names Windows 10 and 11, the systems the programs
# are built (_WIN32_WINNT 0x0A00) and checked for, so that the system gives
# them its current behaviour rather than that kept for older programs; the
# older systems are out of Microsoft's support, and nothing checks us there.
if(WIN32)
  enable_language(RC)
  set(NATIVE_ZORL_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/application.manifest)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/application_manifest.rc.in
                 ${PROJECT_BINARY_DIR}/application_manifest.rc @ONLY)
endif()

# Gives a program the manifest; nothing on other systems.
function(native_zorl_application_manifest target)
  if(WIN32)
    target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/application_manifest.rc)
    # The resource names the manifest by path: a changed manifest relinks.
    set_property(SOURCE ${PROJECT_BINARY_DIR}/application_manifest.rc TARGET_DIRECTORY ${target}
                 APPEND PROPERTY OBJECT_DEPENDS ${NATIVE_ZORL_MANIFEST})
  endif()
endfunction()
