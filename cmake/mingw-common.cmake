# What both mingw-w64 toolchain files share: the cross compilers of
# QUERN_MINGW_TRIPLE, the target's own headers and libraries, and a static
# link, so the executable imports nothing beyond Windows' own DLLs. The
# posix thread model gives std::thread.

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

# libspng, built statically against that zlib by scripts/build-spng.sh.
set(QUERN_SPNG_ROOT ${CMAKE_CURRENT_LIST_DIR}/../build-spng/${QUERN_MINGW_TRIPLE})
