/*
 * Replaces the C library's clock_gettime and nanosleep with extern "C" definitions that reach the
 * real functions through dlsym(RTLD_NEXT). Monotonic readings are moved on by ahead_ns, and while
 * the clock is virtual a sleep only advances it.
 */
#include "sim/SimClock.h"

#include <dlfcn.h>
#include <time.h>

namespace {

constexpr int64_t kNsPerSecond = 1000000000;

// Constant-initialised, so the clock works before any constructor has run.
SimClock the_clock;

using ClockGettime = int (*)(clockid_t, timespec *);
using Nanosleep = int (*)(const timespec *, timespec *);

ClockGettime RealClockGettime()
{
    // The real function is looked up once, on first use.
    static const ClockGettime real =
        reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    return real;
}

Nanosleep RealNanosleep()
{
    static const Nanosleep real = reinterpret_cast<Nanosleep>(dlsym(RTLD_NEXT, "nanosleep"));
    return real;
}

int64_t ToNs(const timespec &ts)
{
    return static_cast<int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

} // namespace

SimClock &TheSimClock()
{
    return the_clock;
}

void SimClock::Advance(int64_t ns)
{
    if (virtual_time)
        ahead_ns += ns;
}

int64_t SimClock::NowNs() const
{
    timespec ts{};
    RealClockGettime()(CLOCK_MONOTONIC, &ts);
    return ToNs(ts) + ahead_ns;
}

extern "C" {

int clock_gettime(clockid_t clock, timespec *ts) noexcept
{
    const int result = RealClockGettime()(clock, ts);
    // Failed calls, other clocks and a zero offset pass through unchanged.
    if (result != 0 || clock != CLOCK_MONOTONIC || the_clock.ahead_ns == 0)
        return result;
    const int64_t ns = ToNs(*ts) + the_clock.ahead_ns;
    // The total is split back into seconds and nanoseconds: 2500000000 ns gives 2 s and 500000000
    // ns.
    ts->tv_sec = static_cast<time_t>(ns / kNsPerSecond);
    ts->tv_nsec = static_cast<long>(ns % kNsPerSecond);
    return 0;
}

int nanosleep(const timespec *request, timespec *remaining)
{
    if (!the_clock.virtual_time)
        return RealNanosleep()(request, remaining);
    the_clock.Advance(ToNs(*request));
    if (remaining != nullptr)
        *remaining = timespec{};
    return 0;
}

} // extern "C"
