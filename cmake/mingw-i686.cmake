# Cross-builds the 32-bit Windows executable with Debian's mingw-w64 toolchain
# (g++-mingw-w64-i686, libz-mingw-w64-dev).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QUERN_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# The tests run under wine32, itself emulated by qemu-i386 where the kernel
# does not run 32-bit programs (scripts/emulate-i386.sh setup prepares it).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/emulate-i386.sh run wine)
