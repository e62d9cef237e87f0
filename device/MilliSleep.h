#pragma once
// The millisecond pause the module's procedures rely on between a restart
// and the reconnect, and between write attempts.

#include <chrono>
#include <thread>

inline void MilliSleep(unsigned int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
