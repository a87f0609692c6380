/* Preloaded into the 32-bit processes of the emulated Windows test run
 * (scripts/test-windows.sh), to give each thread a segment descriptor of its
 * own under qemu-i386, and to spare wine's start a search the emulator makes
 * slow (see mmap64 below).
 *
 * A 32-bit x86 program finds its thread's data through a segment register:
 * glibc through %gs, wine's Windows side through %fs. Each register holds a
 * selector naming a descriptor, and the descriptor holds the thread's base
 * address. On a real kernel the descriptors made by set_thread_area live in
 * a table of each thread's own, so every thread can use the same selector.
 * qemu-i386 7.2 keeps one such table for the whole process: each new thread
 * writes its base over the others', and the next time an older thread
 * reloads the register (a signal's return does, and so does wine on every
 * change between Windows and Linux code) it reads another thread's data and
 * crashes ("Got unexpected trap -1", "stack smashing detected").
 *
 * The local descriptor table (modify_ldt) has 8192 entries and needs no
 * per-thread copy, so every thread is given an entry of it:
 *  - glibc's %gs: the main thread at load time and every new thread before
 *    its own code runs move to an entry of their own with the same base;
 *  - wine's %fs: set_thread_area asked through syscall() fails, and wine then
 *    gives every thread an entry of its own itself (above the first 512,
 *    which it leaves to the C library when %gs is in that table).
 *
 * Built for both architectures and preloaded as `.../$LIB/...`, so that the
 * 64-bit processes of the run (qemu itself, wine64) load the empty x86_64
 * build instead of refusing a 32-bit library with a warning. */
#if defined(__i386__)

#define _GNU_SOURCE
#include <asm/ldt.h>
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

/* Entries 1..511: wine allocates its own from 512 on. */
enum { kFirstSlot = 1, kSlotEnd = 512 };

static long (*real_syscall)(long, ...);
static int (*real_pthread_create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
static unsigned short glibc_selector; /* the shared descriptor glibc set up */
static unsigned char slot_used[kSlotEnd];
static pthread_mutex_t slot_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t create_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_key_t slot_key;
static void* (*real_mmap64)(void*, size_t, int, int, int, off64_t);
static unsigned long long emulator_top; /* QEMU_RESERVED_VA: the guest's last address + 1 */

static unsigned thread_base(void) {
  unsigned base; /* glibc's thread block begins with a pointer to itself */
  __asm__ volatile("movl %%gs:0, %0" : "=r"(base));
  return base;
}

static unsigned short gs_selector(void) {
  unsigned short selector;
  __asm__ volatile("movw %%gs, %0" : "=r"(selector));
  return selector;
}

static void load_gs(unsigned short selector) {
  __asm__ volatile("movw %0, %%gs" : : "r"(selector));
}

static struct user_desc data_segment(unsigned entry, unsigned base) {
  struct user_desc d;
  memset(&d, 0, sizeof d);
  d.entry_number = entry;
  d.base_addr = base;
  d.limit = 0xfffff;
  d.seg_32bit = 1;
  d.limit_in_pages = 1;
  d.useable = 1;
  return d;
}

static void warn(const char* text) {
  ssize_t ignored = write(2, text, strlen(text));
  (void)ignored;
}

static int take_slot(void) {
  int slot = 0;
  pthread_mutex_lock(&slot_lock);
  for (int i = kFirstSlot; i < kSlotEnd && !slot; ++i)
    if (!slot_used[i]) slot = i;
  if (slot) slot_used[slot] = 1;
  pthread_mutex_unlock(&slot_lock);
  return slot;
}

static void release_slot(void* slot) {
  pthread_mutex_lock(&slot_lock);
  slot_used[(intptr_t)slot] = 0;
  pthread_mutex_unlock(&slot_lock);
}

/* Moves the calling thread's %gs to a local descriptor of its own. */
static void move_to_own_slot(void) {
  int slot = take_slot();
  struct user_desc d = data_segment((unsigned)slot, thread_base());
  if (!slot || real_syscall(SYS_modify_ldt, 0x11, &d, sizeof d) != 0) {
    if (slot) release_slot((void*)(intptr_t)slot);
    warn("qemu-thread-slots: no descriptor left; this thread shares one\n");
    return;
  }
  load_gs((unsigned short)((slot << 3) | 7)); /* table bit and user level */
  pthread_setspecific(slot_key, (void*)(intptr_t)slot);
}

/* Sets the shared descriptor glibc uses to the given base. */
static void set_shared_base(unsigned base) {
  struct user_desc d = data_segment(glibc_selector >> 3, base);
  real_syscall(SYS_set_thread_area, &d);
}

/* wine asks through syscall(); the C library and the loader never do. Six
 * arguments are passed on whatever the call had: on i386 the extra ones are
 * read from the caller's stack and ignored by the kernel. */
long syscall(long number, ...) {
  va_list args;
  va_start(args, number);
  long a[6];
  for (int i = 0; i < 6; ++i) a[i] = va_arg(args, long);
  va_end(args);
  if (number == SYS_set_thread_area) {
    errno = ENOSYS;
    return -1;
  }
  return real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

/* wine reserves all of the address space it may use when it starts, asking
 * for each range at its address with MAP_FIXED_NOREPLACE and halving a range
 * it cannot have down to 64 KiB. Nothing above the emulator's top can be had,
 * and qemu 7.2 answers each such request with a page-by-page search of the
 * space below: some 65,000 requests made every start take seconds. They are
 * refused here at once, as the kernel refuses an address it cannot give. */
void* mmap64(void* address, size_t length, int protection, int flags, int fd, off64_t offset) {
  if ((flags & MAP_FIXED_NOREPLACE) && emulator_top &&
      (unsigned long long)(uintptr_t)address + length > emulator_top) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return real_mmap64(address, length, protection, flags, fd, offset);
}

struct start {
  void* (*routine)(void*);
  void* argument;
  unsigned creator_base;
  int moved;
};

static void* start_in_own_slot(void* p) {
  struct start* start = p;
  void* (*routine)(void*) = start->routine;
  void* argument = start->argument;
  move_to_own_slot();
  set_shared_base(start->creator_base);
  __atomic_store_n(&start->moved, 1, __ATOMIC_RELEASE);
  return routine(argument);
}

/* glibc gives the new thread the creator's selector and writes the new base
 * into its descriptor, so the creator switches to the shared descriptor (set
 * to its own base) around the call, and waits until the new thread has left
 * it and set it back. */
int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                   void* (*routine)(void*), void* argument) {
  struct start start = {routine, argument, thread_base(), 0};
  pthread_mutex_lock(&create_lock);
  unsigned short own = gs_selector();
  set_shared_base(start.creator_base);
  load_gs(glibc_selector);
  int result = real_pthread_create(thread, attributes, start_in_own_slot, &start);
  if (result == 0)
    while (!__atomic_load_n(&start.moved, __ATOMIC_ACQUIRE)) sched_yield();
  load_gs(own);
  pthread_mutex_unlock(&create_lock);
  return result;
}

__attribute__((constructor)) static void start_process(void) {
  real_syscall = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
  real_pthread_create = dlsym(RTLD_NEXT, "pthread_create");
  real_mmap64 = dlsym(RTLD_NEXT, "mmap64");
  const char* top = getenv("QEMU_RESERVED_VA");
  if (top) emulator_top = strtoull(top, NULL, 0);
  glibc_selector = gs_selector();
  pthread_key_create(&slot_key, release_slot);
  move_to_own_slot();
}

#endif
