# Cross build of tkdrv.dll for 32-bit Windows with Debian's mingw-w64
# (g++-mingw-w64-i686). The -posix compilers use the winpthreads thread model,
# which std::thread and std::mutex need.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TKDRV_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TKDRV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TKDRV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TKDRV_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TKDRV_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# Every program and the DLL carry the GCC runtime and winpthreads inside.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
