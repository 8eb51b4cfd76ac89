// A wall clock the test moves, for every process of the program it is preloaded into (the host and
// the web engine's processes alike): the calendar clock reads the real one plus a shift that the
// test writes, as 8 bytes (a signed count of milliseconds, the machine's byte order), into the
// file named by CLOCK_SHIFT_FILE. The file is mapped once and read at every call, so a new shift
// holds at once in every process. The monotonic clocks are left as they are: a shift is what a
// clock set by hand or by the network looks like to a program.
//
//   cc -shared -fPIC -O1 -o clock-shim.so clock-shim.c -ldl
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static const volatile int64_t* shift_ms;
static int (*real_clock_gettime)(clockid_t, struct timespec*);

static int64_t shift_now(void) {
  if (!shift_ms) {
    const char* path = getenv("CLOCK_SHIFT_FILE");
    int fd = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) return 0;
    void* p = mmap(NULL, sizeof(int64_t), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return 0;
    shift_ms = (const volatile int64_t*)p;
  }
  return *shift_ms;
}

static int realtime(clockid_t id) {
  return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE;
}

int clock_gettime(clockid_t id, struct timespec* ts) {
  if (!real_clock_gettime) real_clock_gettime = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
  int r = real_clock_gettime(id, ts);
  if (r != 0 || !realtime(id)) return r;
  int64_t ns = (int64_t)ts->tv_sec * 1000000000 + ts->tv_nsec + shift_now() * 1000000;
  ts->tv_sec = ns / 1000000000;
  ts->tv_nsec = ns % 1000000000;
  if (ts->tv_nsec < 0) {
    ts->tv_nsec += 1000000000;
    ts->tv_sec -= 1;
  }
  return 0;
}

int gettimeofday(struct timeval* tv, void* tz) {
  (void)tz;
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
  if (tv) {
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
  }
  return 0;
}

time_t time(time_t* out) {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return (time_t)-1;
  if (out) *out = ts.tv_sec;
  return ts.tv_sec;
}
