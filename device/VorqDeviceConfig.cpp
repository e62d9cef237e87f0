// VorqDevice: the FPGA configuration update through the EFB commands of the
// FPGA's configuration interface.

#include "device/VorqDevice.h"

#include "device/MilliSleep.h"
#include "device/VorqDeviceDetail.h"
#include "device/VorqProtocol.h"
#include "files/JedecParser.h"

#include <chrono>
#include <iomanip>
#include <iostream>

using namespace VorqProtocol;
using namespace VorqDeviceDetail;

namespace {

// A module that stays busy after an erase ends the erase as failed. A real
// erase is done well within this.
constexpr std::chrono::seconds kBusyTimeout{60};

// Pause between closing the connection after the refresh and opening it again.
constexpr unsigned int kRefreshPauseMs = 1000;
constexpr unsigned int kProgressEvery = 250;

void PrintProgress(const char *verb, unsigned int index, unsigned int count)
{
    std::cout << verb << std::setw(5) << std::setfill('0') << index << " of " << std::setw(5)
              << count << " JEDEC Lines." << std::setfill(' ') << std::endl;
}

} // namespace

bool VorqDevice::CFG_ReadStatReg()
{
    // A five-byte read. The status fields below change only when the exchange succeeds; on failure
    // they keep the values of the last good read.
    StageEfb(5, kEfbRead3, kOpReadStatus, 0, 0, 0);
    if (ExecVorqEfbCmd() == 0)
        return false;
    // Status word, most significant byte first in reply bytes 1..4.
    const uint8_t b1 = in_report[1];
    const uint8_t b2 = in_report[2];
    const uint8_t b3 = in_report[3];
    status_done = (b3 & kStatDone) ? 1 : 0;
    status_cfg_enabled = (b3 & kStatCfgEnabled) ? 1 : 0;
    status_busy = (b3 & kStatBusy) ? 1 : 0;
    status_fail = (b3 & kStatFail) ? 1 : 0;
    // Three-bit code built from the low two bits of byte 1 and the top bit of byte 2. For example,
    // b1 = 0x02 and b2 = 0x80 give (2 << 1) | 1 = 5.
    status_error_code = static_cast<uint8_t>(((b1 & 0x03) << 1) | (b2 >> 7));
    status_bit27 = (b1 & 0x08) ? 1 : 0;
    return true;
}

bool VorqDevice::CFG_WaitBusy()
{
    // Polls back to back with no pause, one status exchange per pass. The do-while makes at least
    // one read even with a zero limit, and the status fields hold the last reply on return.
    const auto started = std::chrono::steady_clock::now();
    do {
        if (!CFG_ReadStatReg())
            return false;
        if (status_busy == 0)
            return true;
    } while (!TimedOut(started, kBusyTimeout));
    std::cout << "FPGA still busy after " << kBusyTimeout.count() << " seconds." << std::endl;
    return false;
}

bool VorqDevice::CFG_TransparentCfgModeEn()
{
    // Success here means only that the exchange worked. CFG_ProgramFPGA reads the status
    // afterwards to confirm the enabled bit.
    StageEfb(0, kEfbWrite3, kOpTransparentEnable, 0x08, 0x00, 0x00);
    return ExecVorqEfbCmd() != 0;
}

bool VorqDevice::CFG_TransparentCfgModeDis()
{
    StageEfb(0, kEfbWrite2, kOpDisable, 0x00, 0x00, 0x00);
    // If the disable command fails, the bypass command is never sent.
    if (ExecVorqEfbCmd() == 0)
        return false;
    // Only opcode and operands change for the second command.
    efb_opcode = kOpBypass;
    efb_operands[0] = 0xFF;
    efb_operands[1] = 0xFF;
    return ExecVorqEfbCmd() != 0;
}

bool VorqDevice::CFG_EraseNvcmFlash_0()
{
    // The erase's own result comes from the fail bit of the last status read that CFG_WaitBusy
    // made once busy cleared.
    StageEfb(0, kEfbWrite3, kOpErase, 0x04, 0x00, 0x00);
    if (ExecVorqEfbCmd() == 0)
        return false;
    if (!CFG_WaitBusy())
        return false;
    return status_fail == 0;
}

bool VorqDevice::CFG_ResetNvcmFlashAddress_0()
{
    // The line commands carry no line address, so each pass over the fuse lines must start from
    // this reset.
    StageEfb(0, kEfbWrite3, kOpResetAddress, 0x00, 0x00, 0x00);
    return ExecVorqEfbCmd() != 0;
}

bool VorqDevice::CFG_ProgramNvcmFlashLine_0(const JedecParser &image, unsigned int line)
{
    // Sends one 16-byte fuse line. The index only picks which image line is sent, so lines must go
    // out in order.
    StageEfb(16, kEfbWrite3, kOpProgramLine, 0x00, 0x00, 0x01);
    for (int i = 0; i < 16; i++)
        efb_data[i] = image.fuse_lines[line][i];
    return ExecVorqEfbCmd() != 0;
}

bool VorqDevice::CFG_VerifyNvcmFlashLine_0(const JedecParser &image, unsigned int line)
{
    // Reads 17 bytes. Reply bytes 1..16 must equal the image line exactly, and the first differing
    // byte fails the line.
    StageEfb(17, kEfbRead3, kOpReadLine, 0x00, 0x00, 0x01);
    if (ExecVorqEfbCmd() == 0)
        return false;
    for (int i = 0; i < 16; i++)
        if (in_report[1 + i] != image.fuse_lines[line][i])
            return false;
    return true;
}

// The step runs line after line up to the first that fails; a progress line
// follows the first line and every 250th after it.
bool VorqDevice::CFG_EachFuseLine(const JedecParser &image, FuseLineStep step, const char *verb)
{
    unsigned int progress = kProgressEvery;
    for (unsigned int i = 0; i < image.fuse_line_count; i++) {
        if (!(this->*step)(image, i))
            return false;
        if (++progress > kProgressEvery - 1) {
            progress = 0;
            PrintProgress(verb, i, image.fuse_line_count);
        }
    }
    return true;
}

bool VorqDevice::CFG_ProgramNvcmFlash_0(const JedecParser &image)
{
    return CFG_EachFuseLine(image, &VorqDevice::CFG_ProgramNvcmFlashLine_0, "Programmed ");
}

bool VorqDevice::CFG_VerifyNvcmFlash_0(const JedecParser &image)
{
    return CFG_EachFuseLine(image, &VorqDevice::CFG_VerifyNvcmFlashLine_0, "Verified ");
}

bool VorqDevice::CFG_ProgramUserCode(const JedecParser &image)
{
    // Four user-code bytes; CFG_VerifyUserCode reads them back from reply bytes 1..4.
    StageEfb(4, kEfbWrite3, kOpProgramUserCode, 0x00, 0x00, 0x00);
    for (int i = 0; i < 4; i++)
        efb_data[i] = image.user_code[i];
    return ExecVorqEfbCmd() != 0;
}

bool VorqDevice::CFG_VerifyUserCode(const JedecParser &image)
{
    StageEfb(5, kEfbRead3, kOpReadUserCode, 0x00, 0x00, 0x00);
    if (ExecVorqEfbCmd() == 0)
        return false;
    for (int i = 0; i < 4; i++)
        if (in_report[1 + i] != image.user_code[i])
            return false;
    return true;
}

bool VorqDevice::CFG_ProgramDone()
{
    StageEfb(0, kEfbWrite3, kOpProgramDone, 0x00, 0x00, 0x00);
    if (ExecVorqEfbCmd() == 0)
        return false;
    // Success needs the done bit of a fresh status read taken after the command.
    if (!CFG_ReadStatReg())
        return false;
    return status_done == 1;
}

bool VorqDevice::CFG_ProgramSecurity()
{
    StageEfb(0, kEfbWrite3, kOpProgramSecurity, 0x00, 0x00, 0x00);
    return ExecVorqEfbCmd() != 0;
}

bool VorqDevice::CFG_Refresh()
{
    // Sent without waiting for a reply. CFG_ProgramFPGA then closes and reopens the connection.
    StageEfb(0, kEfbWrite2, kOpRefresh, 0x00, 0x00, 0x00);
    return OnlyXmtVorqEfbCmd() != 0;
}

bool VorqDevice::CFG_ProgramFPGA(const JedecParser &image)
{
    // Each step runs only while no earlier one failed; whatever failed, the
    // FPGA is then taken out of configuration mode again.
    bool failed = !CFG_ReadStatReg();
    failed = failed || !CFG_TransparentCfgModeEn();
    failed = failed || !CFG_ReadStatReg();
    // Enabling can succeed as an exchange while the status still shows configuration disabled;
    // that case stops here, before any erase.
    failed = failed || status_cfg_enabled != 1;
    // An image without fuse data fails before the erase, so the FPGA's contents are left
    // untouched.
    failed = failed || !image.fuse_data_started;
    if (!failed) {
        std::cout << " Starting NVCM/Flash Erase." << std::endl;
        failed = !CFG_EraseNvcmFlash_0();
    }
    if (!failed) {
        std::cout << "FPGA Erase Complete.  Starting NVCM/Flash Write." << std::endl;
        failed = !CFG_ResetNvcmFlashAddress_0();
    }
    failed = failed || !CFG_ProgramNvcmFlash_0(image);
    failed = failed || !CFG_ProgramDone();
    // The address is reset a second time so that verify reads lines from the first one on.
    failed = failed || !CFG_ResetNvcmFlashAddress_0();
    if (!failed) {
        std::cout << "FPGA Write Complete.  Starting NVCM/Flash Verify." << std::endl;
        failed = !CFG_VerifyNvcmFlash_0(image) || !CFG_ReadStatReg();
    }
    // User code is written and then verified only when the image carries one; otherwise the update
    // ends after the fuse verify.
    if (!failed && image.user_code_present) {
        std::cout << "FPGA Verify Complete. Writing FPGA Version Information." << std::endl;
        failed = !CFG_ProgramUserCode(image) || !CFG_ReadStatReg();
    }
    if (!failed && image.user_code_present)
        failed = !CFG_VerifyUserCode(image) || !CFG_ReadStatReg();
    if (failed) {
        // The result of the disable is ignored; the update has already failed.
        CFG_TransparentCfgModeDis();
        return false;
    }

    if (image.security_set) {
        std::cout << "Setting the Security Flag." << std::endl;
        if (!CFG_ProgramSecurity())
            return false;
    }

    std::cout << "FPGA Program Successful.  Refreshing FPGA." << std::endl;
    // The refresh result is kept so that a failed send still fails the update after the reconnect.
    const bool refreshed = CFG_Refresh();
    VorqClose();
    MilliSleep(kRefreshPauseMs);
    const bool reopened = VorqOpen();
    if (hid_handle == nullptr) {
        std::cout << "HID could not be reopened." << std::endl;
        return false;
    }
    std::cout << "HID successfully reopened." << std::endl;
    // Puts the reopened handle into hidapi non-blocking mode, so later reads return at once when
    // no report is waiting.
    hid_set_nonblocking(hid_handle, 1);
    return refreshed && reopened;
}

bool VorqDevice::FPGA_Update(JedecParser image)
{
    const std::string current = FPGA_Version();
    std::cout << "Current FPGA Version:   " << current << std::endl;
    // The top bit of user code byte 0 marks an RX image. For example, 0x81 is RX, and it is
    // refused if fpga_is_rx is false before any command goes out.
    const bool image_is_rx = (image.user_code[0] & 0x80) != 0;
    if (image_is_rx != fpga_is_rx) {
        std::cout << (fpga_is_rx ? "Attempt to update RX FPGA with TX JEDEC File."
                                 : "Attempt to update TX FPGA with RX JEDEC File.")
                  << std::endl;
        return false;
    }
    if (!CFG_ProgramFPGA(image))
        return false;
    // Read after the reconnect, so it shows the user code of the refreshed FPGA.
    const std::string updated = FPGA_Version();
    std::cout << "New FPGA Version:   " << updated << std::endl;
    return true;
}
