// The simulated module's own checks of the traffic it gets: the faults that
// the end-to-end tests count on it to find in a tool that breaks the
// protocol, and the virtual clock that lets them run long waits quickly.
// The frames here are written byte by byte, apart from the tool's code.

#include "sim/SimClock.h"
#include "sim/SimModule.h"

#include <hidapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kAck = 0x40;
constexpr uint8_t kNak = 0x90;

// The status word's bits in reply byte 3.
constexpr uint8_t kDoneBit = 0x01;
constexpr uint8_t kConfigModeBit = 0x02;
constexpr uint8_t kBusyBit = 0x10;

// Frames, from the start byte on.
const Bytes kStatus = {0x23, 0x05, 0x83, 0x3C, 0x00, 0x00, 0x00};
const Bytes kConfigOn = {0x23, 0x00, 0x03, 0x74, 0x08, 0x00, 0x00};
const Bytes kErase = {0x23, 0x00, 0x03, 0x0E, 0x04, 0x00, 0x00};
const Bytes kAddressReset = {0x23, 0x00, 0x03, 0x46, 0x00, 0x00, 0x00};
const Bytes kLineProgram = {0x23, 0x10, 0x03, 0x70, 0x00, 0x00, 0x01, 0xAA, 0xBB};
const Bytes kLineRead = {0x23, 0x11, 0x83, 0x73, 0x00, 0x00, 0x01};
const Bytes kDone = {0x23, 0x00, 0x03, 0x5E, 0x00, 0x00, 0x00};
const Bytes kUserCode = {0x23, 0x04, 0x03, 0xC2, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03};
const Bytes kRefresh = {0x23, 0x00, 0x02, 0x79, 0x00, 0x00};
const Bytes kStartBootloader = {0x24, 0x01, 0x5C};
const Bytes kIdentify = {0x24, 0x03, 0x30, 0x30, 0x02};
const Bytes kRunApp = {0x24, 0x01, 0x36};
const Bytes kSetAddress = {0x24, 0x02, 0x54, 0x00};

// A connection to a fresh module, its reads non-blocking unless asked otherwise.
struct Link {
    hid_device *handle = nullptr;
    explicit Link(const std::string &state, bool nonblocking = true)
    {
        TheSimModule().Reset();
        EXPECT_TRUE(TheSimModule().LoadStateText(state));
        Open(nonblocking);
    }
    ~Link()
    {
        if (handle != nullptr)
            hid_close(handle);
    }
    bool Open(bool nonblocking = true)
    {
        handle = hid_open(0x04D8, 0x003C, nullptr);
        if (handle != nullptr && nonblocking) {
            EXPECT_EQ(hid_set_nonblocking(handle, 1), 0);
        }
        return handle != nullptr;
    }
    void Close()
    {
        hid_close(handle);
        handle = nullptr;
    }
    // Writes a report of `size` bytes: the report ID, then the frame.
    void Write(const Bytes &frame, std::size_t size = 65, uint8_t report_id = 0)
    {
        Bytes report(size, 0x00);
        report[0] = report_id;
        for (std::size_t i = 0; i < frame.size() && 1 + i < size; i++)
            report[1 + i] = frame[i];
        EXPECT_EQ(hid_write(handle, report.data(), report.size()), static_cast<int>(size));
    }
    // The reply code of the next input report; -1 when the read fails, 0 when none waits.
    int Reply()
    {
        uint8_t in[65] = {};
        const int n = hid_read(handle, in, sizeof in);
        return n > 0 ? in[0] : n;
    }
    // Reads the status word: its bits, from reply byte 3.
    int StatusBits()
    {
        Write(kStatus);
        uint8_t in[65] = {};
        EXPECT_EQ(hid_read(handle, in, sizeof in), 64);
        EXPECT_EQ(in[0], kAck);
        return in[3];
    }
    // Sends each frame and takes its reply, which must be an ACK.
    void Acked(const std::vector<Bytes> &frames)
    {
        for (const Bytes &f : frames) {
            Write(f);
            EXPECT_EQ(Reply(), kAck);
        }
    }
};

void Sleep(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

const std::vector<std::string> &Faults()
{
    return TheSimModule().protocol_faults;
}

} // namespace

TEST(SimProtocolFaults, TrafficTheModuleRefuses)
{
    struct Case {
        const char *name;
        std::vector<Bytes> before; // acknowledged first
        Bytes frame;
        std::size_t size;
        uint8_t report_id;
        std::string fault; // empty: none, and an ACK
    };
    const Case cases[] = {
        {"a whole report", {}, kSetAddress, 65, 0x00, ""},
        {"a report without its report ID",
         {},
         kSetAddress,
         64,
         0x00,
         "report of 64 bytes with report ID 00"},
        {"a longer report", {}, kSetAddress, 66, 0x00, "report of 66 bytes with report ID 00"},
        {"report ID 1", {}, kSetAddress, 65, 0x01, "report of 65 bytes with report ID 01"},
        {"program after an erase and an address reset",
         {kConfigOn, kErase, kAddressReset},
         kLineProgram,
         65,
         0x00,
         ""},
        {"program before an erase",
         {kConfigOn, kAddressReset},
         kLineProgram,
         65,
         0x00,
         "efb:70 before an erase"},
        {"program after an erase without an address reset",
         {kConfigOn, kErase},
         kLineProgram,
         65,
         0x00,
         "efb:70 before an address reset"},
        {"read-back before an erase", {kConfigOn}, kLineRead, 65, 0x00, "efb:73 before an erase"},
        {"an erase of the last session does not count",
         {kConfigOn, kErase, kAddressReset, kConfigOn},
         kLineRead,
         65,
         0x00,
         "efb:73 before an erase"},
        {"DONE outside configuration mode",
         {},
         kDone,
         65,
         0x00,
         "efb:5E outside configuration mode"},
        {"user code outside configuration mode",
         {},
         kUserCode,
         65,
         0x00,
         "efb:C2 outside configuration mode"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Link link("");
        link.Acked(c.before);
        link.Write(c.frame, c.size, c.report_id);
        EXPECT_EQ(link.Reply(), c.fault.empty() ? kAck : kNak);
        EXPECT_EQ(Faults(),
                  c.fault.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.fault});
    }
}

TEST(SimProtocolFaults, BlockingReadWithNothingToCome)
{
    Link blocking("", false);
    EXPECT_EQ(blocking.Reply(), -1);
    EXPECT_EQ(Faults(), std::vector<std::string>{"blocking read with no reply pending"});
    // With a reply waiting the read returns it.
    blocking.Write(kSetAddress);
    EXPECT_EQ(blocking.Reply(), kAck);
    EXPECT_EQ(Faults().size(), 1u);

    Link polling("");
    EXPECT_EQ(polling.Reply(), 0);
    EXPECT_TRUE(Faults().empty());
}

// The module is away for a while after the FPGA's refresh and after the
// application's restart, counted from the close; an open before that finds
// nothing, and one after it finds the module.
TEST(SimProtocolFaults, ReopenBeforeTheModuleIsBack)
{
    struct Case {
        const char *name;
        std::vector<Bytes> acked;
        Bytes last; // sent without a reply
        int away_ms;
    };
    const Case cases[] = {
        {"refresh", {}, kRefresh, 1000},
        {"run application", {kStartBootloader, kIdentify, kRunApp}, {}, 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Link link("virtual_clock 0");
        link.Acked(c.acked);
        if (!c.last.empty())
            link.Write(c.last);
        link.Close();
        Sleep(c.away_ms - 1);
        EXPECT_FALSE(link.Open());
        ASSERT_EQ(Faults().size(), 1u);
        EXPECT_EQ(Faults()[0].rfind("open 1 ms before the module is back", 0), 0u) << Faults()[0];
        Sleep(1);
        EXPECT_TRUE(link.Open());
        EXPECT_EQ(Faults().size(), 1u);
    }
    // A plain close and open: no pause needed.
    Link plain("");
    plain.Close();
    EXPECT_TRUE(plain.Open());
    EXPECT_TRUE(Faults().empty());
}

// fpga_busy_after: the status reads after the first acknowledged command
// with the chosen opcode show busy, up to the refresh, and the FPGA takes
// every command all the same.
TEST(SimFpgaFaults, BusyAfterAChosenCommand)
{
    // Only an opcode the FPGA answers can be chosen: not the refresh, nor one it does not know.
    for (const char *line : {"fpga_busy_after 79", "fpga_busy_after 12", "fpga_busy_after 5E 5E"}) {
        TheSimModule().Reset();
        EXPECT_FALSE(TheSimModule().LoadStateText(line)) << line;
    }

    Link link("fpga_busy_after 5E\nfault reply efb:5E@1 0x90");
    link.Acked({kConfigOn, kErase, kAddressReset, kLineProgram});
    EXPECT_EQ(link.StatusBits(), kConfigModeBit);
    // A DONE the module refuses does not count.
    link.Write(kDone);
    EXPECT_EQ(link.Reply(), kNak);
    EXPECT_EQ(link.StatusBits(), kConfigModeBit);
    link.Acked({kDone});
    EXPECT_EQ(link.StatusBits(), kBusyBit | kConfigModeBit | kDoneBit);
    link.Acked({kAddressReset, kLineRead, kUserCode});
    EXPECT_EQ(link.StatusBits(), kBusyBit | kConfigModeBit | kDoneBit);
    link.Write(kRefresh);
    EXPECT_EQ(link.StatusBits(), kDoneBit);
    EXPECT_TRUE(Faults().empty());
}

TEST(SimClock, VirtualSleepsAndReadsMoveTheProcessClock)
{
    Link link("virtual_clock 250000");
    const auto started = std::chrono::steady_clock::now();
    const auto real_started = TheSimClock().NowNs() - TheSimClock().ahead_ns;
    Sleep(60000);
    link.Reply();
    link.Reply();
    const auto moved = std::chrono::steady_clock::now() - started;
    EXPECT_GE(moved, std::chrono::milliseconds(60500));
    EXPECT_LT(moved, std::chrono::milliseconds(61500));
    // ... in well under a second of real time.
    EXPECT_LT(TheSimClock().NowNs() - TheSimClock().ahead_ns - real_started, 1000000000);

    // A fresh module's clock is real again, and not set back.
    TheSimModule().Reset();
    const auto before = std::chrono::steady_clock::now();
    Sleep(20);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(20));
    EXPECT_GE(before, started + moved);
}
