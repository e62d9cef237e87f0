#pragma once
// Helpers that more than one of the VorqDevice sources needs. Private to
// device/: nothing outside the module device includes this.

#include <chrono>

namespace VorqDeviceDetail {

inline bool TimedOut(std::chrono::steady_clock::time_point started, std::chrono::seconds limit)
{
    return std::chrono::steady_clock::now() - started >= limit;
}

} // namespace VorqDeviceDetail
