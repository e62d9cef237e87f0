#pragma once
// The module's wire protocol in one place: identifiers, frame bytes, reply
// codes, the Deza Zaz command bytes and the EFB opcodes of the FPGA's
// configuration interface. Multi-byte values travel high byte first.

#include <cstddef>
#include <cstdint>

namespace VorqProtocol {

constexpr unsigned short kVendorId = 0x04D8;
constexpr unsigned short kProductId = 0x003C;

constexpr int kReportSize = 65;   // report ID 0 and 64 frame bytes
constexpr int kInReportSize = 65; // buffer handed to hid_read

constexpr uint8_t kDezaZazStart = 0x24; // '$'
constexpr uint8_t kEfbStart = 0x23;     // '#'

constexpr uint8_t kAck = 0x40;
constexpr uint8_t kNak = 0x90;

// Deza Zaz application commands (EEPROM).
constexpr uint8_t kCmdEeSetAddr = 0x54; // 'T'
constexpr uint8_t kCmdEeWrite = 0x55;   // 'U'
constexpr uint8_t kCmdEeRead = 0x56;    // 'V'
constexpr int kEeWriteFrameMax = 4;     // data bytes per 'U' frame

// Deza Zaz bootloader commands.
constexpr uint8_t kCmdStartBootLoader = 0x5C;
constexpr uint8_t kCmdIdentify = 0x30;
constexpr uint8_t kCmdSetupFlashWrite = 0x31;
constexpr uint8_t kCmdFlashErasePage = 0x32;
constexpr uint8_t kCmdFlashWriteLine = 0x33;
constexpr uint8_t kCmdVerifyFlashSegment = 0x34;
constexpr uint8_t kCmdRunApp = 0x36;
constexpr uint8_t kIdentifyData[2] = {0x30, 0x02};
constexpr uint8_t kSetupFlashWriteData[3] = {0xA5, 0xF1, 0x00};
constexpr int kFlashPages = 15;
constexpr int kFlashPageSize = 512;

// EFB flags byte: bit 7 marks a read, both low bits three operands.
constexpr uint8_t kEfbWrite2 = 0x02;
constexpr uint8_t kEfbWrite3 = 0x03;
constexpr uint8_t kEfbRead3 = 0x83;
constexpr uint8_t kEfbReadFlag = 0x80;
constexpr uint8_t kEfbThreeOperands = 0x03;

// EFB opcodes of the FPGA configuration interface.
constexpr uint8_t kOpReadUserCode = 0xC0;
constexpr uint8_t kOpProgramUserCode = 0xC2;
constexpr uint8_t kOpReadStatus = 0x3C;
constexpr uint8_t kOpTransparentEnable = 0x74;
constexpr uint8_t kOpDisable = 0x26;
constexpr uint8_t kOpBypass = 0xFF;
constexpr uint8_t kOpErase = 0x0E;
constexpr uint8_t kOpResetAddress = 0x46;
constexpr uint8_t kOpProgramLine = 0x70;
constexpr uint8_t kOpReadLine = 0x73;
constexpr uint8_t kOpProgramDone = 0x5E;
constexpr uint8_t kOpProgramSecurity = 0xCE;
constexpr uint8_t kOpRefresh = 0x79;

// FPGA status word, as bits of reply byte 3 (status bits 15..8).
constexpr uint8_t kStatDone = 0x01;
constexpr uint8_t kStatCfgEnabled = 0x02;
constexpr uint8_t kStatBusy = 0x10;
constexpr uint8_t kStatFail = 0x20;

// EEPROM map.
constexpr int kEepromSize = 256;
constexpr uint8_t kEeModeAddr = 0;
constexpr uint8_t kEeVersionAddr = 4;
constexpr uint8_t kEeSerialAddr = 16;
constexpr uint8_t kEeLabelAddr = 32;
constexpr uint8_t kEeLabelAddr2 = 48;
constexpr std::size_t kSerialTextMin = 10; // fewer characters are no serial number
constexpr std::size_t kLabelTextMin = 4;   // fewer characters are no label number
constexpr uint8_t kModeMarker = 0x61;

} // namespace VorqProtocol
