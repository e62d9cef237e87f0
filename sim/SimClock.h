#pragma once
// The monotonic clock of the process the simulated module lives in. It is
// the real clock until the state file turns it virtual: then every sleep
// returns at once and moves the clock on by its length, and every hid_read
// moves it on by a fixed step, so a wait that the tool bounds by a minute on
// its clock ends in a fraction of a second. The module keeps its own times
// (link latency, the pause a restart needs) on the same clock, so they agree
// with the tool's.
//
// The library stands in for the C library's clock_gettime and nanosleep,
// which std::chrono::steady_clock and std::this_thread::sleep_for call; the
// tool is not changed.

#include <cstdint>

class SimClock {
public:
    bool virtual_time = false;
    int64_t read_step_ns = 0; // how far each hid_read moves a virtual clock
    int64_t ahead_ns = 0;     // how far a virtual clock is ahead of the real one

    // A virtual clock moves on by this much; a real one does not move.
    void Advance(int64_t ns);
    // The clock's time in nanoseconds, from an arbitrary start.
    int64_t NowNs() const;
};

// The one clock of the process.
SimClock &TheSimClock();
