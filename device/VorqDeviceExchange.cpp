// VorqDevice: the HID connection, the command exchange and the EEPROM
// commands that every other operation of the module is built on.

#include "device/VorqDevice.h"

#include "device/MilliSleep.h"
#include "device/VorqDeviceDetail.h"
#include "device/VorqProtocol.h"

#include <chrono>
#include <cstdio>
#include <iostream>

using namespace VorqProtocol;
using namespace VorqDeviceDetail;

namespace {

// A module that stops answering must not hold a service script for ever:
// an exchange gives up after this long without a finished write or a reply.
constexpr std::chrono::seconds kExchangeTimeout{5};
constexpr unsigned int kWriteRetryPauseMs = 10;

const wchar_t *ErrorText(hid_device *handle)
{
    const wchar_t *text = hid_error(handle);
    return text != nullptr ? text : L"";
}

} // namespace

// Opens the first attached device with the module's vendor and product IDs. It then switches it to
// non-blocking mode, because Exchange polls hid_write and hid_read for a zero result and keeps its
// own timeout. If that switch fails the result is false, but hid_handle stays set, so VorqClose
// still closes it.
bool VorqDevice::VorqOpen()
{
    hid_handle = hid_open(kVendorId, kProductId, nullptr);
    if (hid_handle == nullptr)
        return false;
    return hid_set_nonblocking(hid_handle, 1) == 0;
}

// The null check makes a second call harmless. Resetting hid_handle to null is what the Exec
// methods test for "HID not open".
void VorqDevice::VorqClose()
{
    if (hid_handle != nullptr) {
        hid_close(hid_handle);
        hid_handle = nullptr;
    }
}

// Lays out a Deza Zaz frame after the report ID byte: start, length, command, then length minus
// one data bytes from bb_data. The length counts the command byte. Example: BB_EE_SetAddr stages
// length 2, so one data byte, the address, lands in out_report[4].
void VorqDevice::BuildDezaZazReport()
{
    data_length = bb_length - 1;
    out_report[1] = bb_start;
    out_report[2] = bb_length;
    out_report[3] = bb_command;
    copy_bound = data_length;
    for (copy_index = 0; copy_index < copy_bound; copy_index++)
        out_report[4 + copy_index] = bb_data[copy_index];
}

void VorqDevice::BuildEfbReport()
{
    // A read frame carries no data bytes even though efb_length is still sent as its length field.
    // Example: FPGA_Version stages length 5 with flags 0x83, and no efb_data is copied.
    data_length = (efb_flags & kEfbReadFlag) ? 0 : efb_length;
    out_report[1] = efb_start;
    out_report[2] = efb_length;
    out_report[3] = efb_flags;
    out_report[4] = efb_opcode;
    out_report[5] = efb_operands[0];
    out_report[6] = efb_operands[1];
    // Three operands only when both low flag bits are set. With kEfbWrite2 (0x02) the test gives
    // 0x02, so data starts at out_report[7] instead of [8].
    if ((efb_flags & kEfbThreeOperands) == kEfbThreeOperands) {
        out_report[7] = efb_operands[2];
        efb_write_pos = 8;
    } else {
        efb_write_pos = 7;
    }
    copy_bound = data_length;
    for (copy_index = 0; copy_index < copy_bound; copy_index++) {
        out_report[efb_write_pos] = efb_data[copy_index];
        efb_write_pos++;
    }
}

// Write the built report, then poll for the one input report that answers it.
void VorqDevice::Exchange()
{
    // Only a timeout sets stopped_answering; a hid error, NAK or unknown reply does not. Once it
    // is set, every later exchange in the run fails at once without touching the device. Exchange
    // only ever clears exchange_result, so callers must set it to 1 beforehand.
    if (stopped_answering) {
        std::printf("!!!!:\tCOMMAND NOT SENT; MODULE STOPPED ANSWERING EARLIER IN THIS RUN\n");
        std::fflush(stdout);
        exchange_result = 0;
        return;
    }
    write_done = 0;
    auto started = std::chrono::steady_clock::now();
    // A positive count ends the loop. Zero means nothing was written yet and is retried after a
    // short pause until the timeout. A negative result is reported as an error at once.
    while (write_done == 0) {
        hid_result = hid_write(hid_handle, out_report, kReportSize);
        if (hid_result > 0) {
            write_done = 1;
        } else if (hid_result == 0) {
            if (TimedOut(started, kExchangeTimeout)) {
                std::printf("!!!!:\tCALL TO hid_write() NOT FINISHED AFTER %lld SECONDS; MODULE "
                            "NOT ANSWERING\n",
                            static_cast<long long>(kExchangeTimeout.count()));
                std::fflush(stdout);
                stopped_answering = true;
                exchange_result = 0;
                return;
            }
            MilliSleep(kWriteRetryPauseMs);
        } else {
            std::printf("!!!!:\tFAILED CALL TO hid_write():\t%ls\n", ErrorText(hid_handle));
            std::fflush(stdout);
            exchange_result = 0;
            return;
        }
    }

    reply_received = 0;
    // The clock restarts so the reply gets its own full timeout after a slow write.
    started = std::chrono::steady_clock::now();
    while (reply_received == 0) {
        hid_result = hid_read(hid_handle, in_report, kInReportSize);
        if (hid_result == 0) {
            if (TimedOut(started, kExchangeTimeout)) {
                std::printf("!!!!:\tNO RESPONSE FROM MODULE WITHIN %lld SECONDS\n",
                            static_cast<long long>(kExchangeTimeout.count()));
                std::fflush(stdout);
                stopped_answering = true;
                exchange_result = 0;
                return;
            }
        } else if (hid_result < 0) {
            std::printf("!!!!:\tFAILED CALL TO hid_read():\t%ls\n", ErrorText(hid_handle));
            std::fflush(stdout);
            exchange_result = 0;
            return;
        } else if (in_report[0] == kAck) {
            reply_received = 1;
        } else if (in_report[0] == kNak) {
            std::cout << "!!!!:\tEXPECTED INITIAL 'ACK' IN RESPONSE; RECEIVED 'NAK' INSTEAD"
                      << std::endl;
            exchange_result = 0;
            return;
        } else {
            std::printf("!!!!:\tEXPECTED INITIAL 'ACK' OR 'NAK' IN RESPONSE; RECEIVED 0x%02X "
                        "INSTEAD\n",
                        in_report[0]);
            std::fflush(stdout);
            exchange_result = 0;
            return;
        }
    }
}

bool VorqDevice::ExecDezaZazCmd()
{
    if (hid_handle == nullptr) {
        std::cout << "Deza Zaz command failed:  HID not open." << std::endl;
        exchange_result = 0;
        return false;
    }
    // Preset to success because Exchange only writes 0 on failure.
    exchange_result = 1;
    BuildDezaZazReport();
    Exchange();
    return exchange_result != 0;
}

int VorqDevice::ExecVorqEfbCmd()
{
    if (hid_handle == nullptr) {
        std::cout << "Vorq EFB command failed:  HID not open." << std::endl;
        exchange_result = 0;
        return 0;
    }
    exchange_result = 1;
    BuildEfbReport();
    Exchange();
    return exchange_result;
}

// Sends the frame without reading a reply, without the stopped_answering check and without a
// timeout. It returns 1 whenever the handle is open, whatever hid_write returned.
int VorqDevice::OnlyXmtVorqEfbCmd()
{
    if (hid_handle == nullptr) {
        std::cout << "Vorq EFB command failed:  HID not open." << std::endl;
        return 0;
    }
    BuildEfbReport();
    hid_write(hid_handle, out_report, kReportSize);
    return 1;
}

// Fills only the header; callers must write bb_data[0 .. data_count-1] afterwards. Example:
// BB_Identify stages 2 data bytes, giving length 3.
void VorqDevice::StageDezaZaz(uint8_t command, int data_count)
{
    bb_start = kDezaZazStart;
    bb_length = static_cast<uint8_t>(1 + data_count);
    bb_command = command;
}

void VorqDevice::StageEfb(uint8_t length, uint8_t flags, uint8_t opcode, uint8_t op1, uint8_t op2,
                          uint8_t op3)
{
    efb_start = kEfbStart;
    efb_length = length;
    efb_flags = flags;
    efb_opcode = opcode;
    efb_operands[0] = op1;
    efb_operands[1] = op2;
    efb_operands[2] = op3;
}

// Sets the EEPROM address that the following BB_EE_Read starts from. Each reader in the identity
// code calls it first.
bool VorqDevice::BB_EE_SetAddr(uint8_t address)
{
    StageDezaZaz(kCmdEeSetAddr, 1);
    bb_data[0] = address;
    return ExecDezaZazCmd();
}

// The count is sent as one byte. On success, count bytes are copied from the reply after its ACK
// byte (count 16 takes in_report[1..16]). On failure the vector is empty, which is what callers
// test.
std::vector<uint8_t> VorqDevice::BB_EE_Read(int count)
{
    std::vector<uint8_t> bytes;
    StageDezaZaz(kCmdEeRead, 1);
    bb_data[0] = static_cast<uint8_t>(count & 0xFF);
    if (ExecDezaZazCmd())
        bytes.assign(in_report + 1, in_report + 1 + count);
    return bytes;
}

// Splits the bytes into frames of at most kEeWriteFrameMax, each sent as its own command. Example:
// 10 bytes go as frames of 4, 4 and 2 with length fields 5, 5 and 3. It stops at the first failed
// frame, so frames already sent stay sent. An empty vector sends nothing and returns true.
bool VorqDevice::BB_EE_Write(const std::vector<uint8_t> &bytes)
{
    bb_start = kDezaZazStart;
    bb_command = kCmdEeWrite;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t frame =
            bytes.size() - pos > kEeWriteFrameMax ? kEeWriteFrameMax : bytes.size() - pos;
        bb_length = static_cast<uint8_t>(frame + 1);
        for (std::size_t i = 0; i < frame; i++)
            bb_data[i] = bytes[pos + i];
        pos += frame;
        if (!ExecDezaZazCmd())
            return false;
    }
    return true;
}
