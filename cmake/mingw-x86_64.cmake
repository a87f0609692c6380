# Cross-builds the 64-bit Windows executable with Debian's mingw-w64 toolchain
# (g++-mingw-w64-x86-64, libz-mingw-w64-dev).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUERN_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# The tests run under wine64. Where wine32 is installed too, `wine` hands
# 64-bit programs to the 32-bit loader, which under emulation takes seconds
# to start one: the 64-bit loader itself starts them in a fraction of one.
if(EXISTS /usr/lib/wine/wine64)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()
