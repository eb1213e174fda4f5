// Preloaded into a process that fatlib_bench starts: times the process's fsync and fdatasync
// calls and, at its end, appends their count and total nanoseconds to the file named by
// QM_FSYNC_CLOCK_OUT, so that the bench can tell what the sync costs each side.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

long long g_calls = 0;
long long g_ns = 0;

long long Now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

template <typename Fn>
int Timed(const char* name, int fd) {
  static const auto real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
  if (real == nullptr) return -1;
  const long long begin = Now();
  const int rc = real(fd);
  g_ns += Now() - begin;
  ++g_calls;
  return rc;
}

struct Report {
  ~Report() {
    const char* out = ::getenv("QM_FSYNC_CLOCK_OUT");
    if (out == nullptr) return;
    if (FILE* f = std::fopen(out, "a")) {
      std::fprintf(f, "%lld %lld\n", g_calls, g_ns);
      std::fclose(f);
    }
  }
} g_report;

}  // namespace

extern "C" int fsync(int fd) { return Timed<int (*)(int)>("fsync", fd); }
extern "C" int fdatasync(int fd) { return Timed<int (*)(int)>("fdatasync", fd); }
