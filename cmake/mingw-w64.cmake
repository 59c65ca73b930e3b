# Cross-build for Windows x86-64 with mingw-w64; the programs run under wine.
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
# The posix flavour: std::thread and std::mutex need its threading model.
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's runtime (libstdc++, libgcc, winpthread) linked in, so that the
# programs start under wine without the compiler's DLLs on its path.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest and gtest_discover_tests start the test programs under wine through
# scripts/wine-run: without address-space randomisation (wine maps its shared
# user data at a fixed address, and where the host lays out address spaces at
# random something else now and then already sits there), without wine's own
# diagnostics (they would mix into the output the tests compare), and in a wine
# session that holds none of a test's streams.
set(WINE_LOADER /usr/lib/wine/wine64 CACHE FILEPATH "wine's 64-bit loader")
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINE_LOADER=${WINE_LOADER}
    ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
