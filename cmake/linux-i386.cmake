# Builds the portable code as a 32-bit Linux program (i386: 32-bit size_t,
# long and pointers) with the host's multilib compilers (gcc-multilib,
# g++-multilib, zlib1g-dev:i386), linked statically: no 32-bit libraries are
# needed to run it. Where the kernel does not start 32-bit programs itself,
# QUERN_I386_EMULATE runs what it builds under qemu-i386 (qemu-user);
# scripts/test-linux32.sh finds out which.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -static")

# zlib linked statically, as the rest, and libspng, which Debian packages
# only as a shared library: scripts/build-spng.sh builds it.
set(ZLIB_LIBRARY /usr/lib/i386-linux-gnu/libz.a)
set(QUERN_SPNG_ROOT ${CMAKE_CURRENT_LIST_DIR}/../build-spng/i386-linux-gnu)

if(QUERN_I386_EMULATE)
  find_program(QUERN_QEMU_I386 qemu-i386 REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUERN_QEMU_I386})
endif()
