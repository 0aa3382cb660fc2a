# Cross-building the Windows program: MinGW-w64 x86_64 with the posix thread
# model, one static executable with ASLR, DEP and high-entropy VA, and Wine to
# run the cross-built tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The -posix compilers: the -win32 ones have no std::thread or std::mutex.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Without -static the program would still need libwinpthread-1.dll.
set(ZEPRAN_WINDOWS_LINK_FLAGS "-static -Wl,--dynamicbase,--nxcompat,--high-entropy-va")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${ZEPRAN_WINDOWS_LINK_FLAGS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${ZEPRAN_WINDOWS_LINK_FLAGS}")

# Cross-built programs (test discovery, the tests themselves) run under Wine,
# in a prefix of the build folder that the wrapper prepares on first use.
get_filename_component(zepran_source_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${zepran_source_root}/tests/windows/wine-env;run;${CMAKE_BINARY_DIR}/wine-prefix")
