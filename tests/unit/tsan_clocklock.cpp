// ThreadSanitizer builds only. std::timed_mutex waits through pthread_mutex_clocklock, which the
// ThreadSanitizer runtimes of GCC 12 and clang 14 do not intercept: they would see no lock taken,
// report every unlock as one of an unlocked mutex, and every access under the lock as a race. This
// definition, which the unit tests' own code binds to, waits through pthread_mutex_timedlock, which
// they do intercept.
#if defined(__SANITIZE_THREAD__)
#include <pthread.h>
#include <time.h>

#include <cerrno>

extern "C" int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock, const struct timespec* deadline) noexcept {
  timespec now{}, realNow{};
  if (clock_gettime(clock, &now) != 0 || clock_gettime(CLOCK_REALTIME, &realNow) != 0) return EINVAL;
  // The same deadline on the clock timedlock uses.
  long long left = (deadline->tv_sec - now.tv_sec) * 1'000'000'000LL + (deadline->tv_nsec - now.tv_nsec);
  if (left < 0) left = 0;
  const long long at = realNow.tv_sec * 1'000'000'000LL + realNow.tv_nsec + left;
  const timespec realDeadline{static_cast<time_t>(at / 1'000'000'000LL), static_cast<long>(at % 1'000'000'000LL)};
  return pthread_mutex_timedlock(mutex, &realDeadline);
}
#endif
