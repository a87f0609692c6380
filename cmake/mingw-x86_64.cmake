# Cross-builds the Windows executable with Debian's mingw-w64 toolchain
# (g++-mingw-w64-x86-64, libz-mingw-w64-dev). The posix thread model gives
# std::thread; everything is linked statically, so the executable imports
# nothing beyond Windows' own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUERN_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QUERN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUERN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUERN_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUERN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib linked statically, as the rest.
set(ZLIB_LIBRARY /usr/${QUERN_MINGW_TRIPLE}/lib/libz.a)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The tests run under wine64 on this machine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
