# Cross-building the Windows x86-64 bundle and host on Linux with mingw-w64 (Debian packages
# g++-mingw-w64-x86-64-posix and mingw-w64-tools). The posix flavour of the compiler gives
# std::thread and std::mutex; everything is linked statically so the DLL and the host need only
# the DLLs every Windows has.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(WENOLA_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${WENOLA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${WENOLA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${WENOLA_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${WENOLA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
