#pragma once
// The Vorq module's side of the wire, as the simulated module understands
// it: the identifiers it answers to, the frames it accepts, the replies it
// gives, and the pauses it needs after a restart. Kept apart from the tool's
// own constants on purpose: the simulated module checks what the tool sends
// against these, so a wrong value on the tool's side shows up as a refused
// command instead of being shared by both.

#include <cstddef>
#include <cstdint>

namespace SimWire {

// USB identity.
constexpr unsigned short kVendor = 0x04D8;  // hid_open finds the module only by this vendor
constexpr unsigned short kProduct = 0x003C; // ... and this product

// Reports.
constexpr std::size_t kOutReportBytes = 65; // every output report: report ID and a 64-byte frame
constexpr uint8_t kReportId = 0x00;         // the only report ID the module has
constexpr std::size_t kFrameBytes = 64;     // a frame, and an input report (no report ID)

// Frame start bytes: the first frame byte picks the command family.
constexpr uint8_t kStartDezaZaz = 0x24; // '$': the microcontroller's frame, "$ N cmd data..."
constexpr uint8_t kStartEfb = 0x23;     // '#': the FPGA's frame, "# L F opcode operands data..."

// Reply codes, first byte of every input report.
constexpr uint8_t kReplyAck = 0x40; // command carried out
constexpr uint8_t kReplyNak = 0x90; // command refused

// Deza Zaz frame: byte 1 is N, the command byte and its data bytes.
constexpr int kDezaZazMaxN = 19; // command byte and up to 18 data bytes

// The application's EEPROM commands.
constexpr uint8_t kAppEepromAddress = 0x54; // 'T': one byte, the address of what follows
constexpr uint8_t kAppEepromWrite = 0x55;   // 'U': 1 to 4 bytes stored from the address on
constexpr uint8_t kAppEepromRead = 0x56;    // 'V': one byte, how many bytes to answer with
constexpr int kAppEepromWriteMax = 4;       // most bytes one 'U' frame stores
constexpr int kAppEepromReadMax = 63;       // most bytes behind the reply code
constexpr int kEepromBytes = 256;
constexpr int kEepromVersionAt = 4; // the firmware version the application reports, 4 bytes

// The bootloader, and the application's command that starts it.
constexpr uint8_t kAppStartBootloader = 0x5C; // no data; the bootloader answers from then on
constexpr uint8_t kBootIdentify = 0x30;       // '0' with kBootIdentifyData
constexpr uint8_t kBootSetup = 0x31;          // '1' with kBootSetupData: flash writes allowed
constexpr uint8_t kBootErasePage = 0x32;      // '2' page address high, low
constexpr uint8_t kBootWriteLine = 0x33;      // '3' address high, low, 0 to 16 bytes
constexpr uint8_t kBootVerify = 0x34;         // '4' start, inclusive end, CRC-16, each high first
constexpr uint8_t kBootRunApp = 0x36;         // '6' no data: the application runs after the close
constexpr uint8_t kBootIdentifyData[] = {0x30, 0x02};    // the only identify the bootloader takes
constexpr uint8_t kBootSetupData[] = {0xA5, 0xF1, 0x00}; // the only setup it takes
constexpr int kBootLineMax = 16;                         // data bytes behind a line's address
constexpr int kFlashPageBytes = 512;
constexpr int kFlashPageCount = 15;

// EFB frame: byte 1 is L, byte 2 the flags F, byte 3 the opcode, then the
// operands and the data of a write.
constexpr uint8_t kEfbWriteTwo = 0x02;   // F of a write with two operands; data from frame byte 6
constexpr uint8_t kEfbWriteThree = 0x03; // F of a write with three operands; data from frame byte 7
constexpr uint8_t kEfbReadThree =
    0x83; // F of a read with three operands; L is the bytes wanted + 1

// EFB opcodes of the FPGA's configuration interface, with the operands each takes.
constexpr uint8_t kFpgaStatus = 0x3C;          // read the status word, 4 bytes
constexpr uint8_t kFpgaUserCodeRead = 0xC0;    // read the user code, 4 bytes
constexpr uint8_t kFpgaConfigOn = 0x74;        // operand 1 kFpgaTransparent: configuration mode on
constexpr uint8_t kFpgaTransparent = 0x08;     // ... the transparent kind, the only one there is
constexpr uint8_t kFpgaLeave = 0x26;           // configuration mode off
constexpr uint8_t kFpgaBypass = 0xFF;          // with operands FF FF: configuration mode off
constexpr uint8_t kFpgaErase = 0x0E;           // operand 1 kFpgaEraseConfig: erase the memory
constexpr uint8_t kFpgaEraseConfig = 0x04;     // ... the configuration sector
constexpr uint8_t kFpgaAddressReset = 0x46;    // line address back to 0
constexpr uint8_t kFpgaLineProgram = 0x70;     // operand 3 kFpgaOneLine, 16 bytes at the address
constexpr uint8_t kFpgaLineRead = 0x73;        // operand 3 kFpgaOneLine, 16 bytes from the address
constexpr uint8_t kFpgaOneLine = 0x01;         // ... one line per command
constexpr uint8_t kFpgaDoneProgram = 0x5E;     // sets DONE
constexpr uint8_t kFpgaUserCodeProgram = 0xC2; // 4 bytes become the user code
constexpr uint8_t kFpgaSecurity = 0xCE;        // sets security
constexpr uint8_t kFpgaRefresh = 0x79;         // reload the configuration; never answered
constexpr std::size_t kFpgaLineBytes = 16;     // one 128-bit line of the memory
constexpr std::size_t kFpgaLines = 5768;       // lines of the configuration memory

// The status word's bits 15..8, in reply byte 3.
constexpr uint8_t kStatusDone = 0x01;       // bit 8: DONE programmed
constexpr uint8_t kStatusConfigMode = 0x02; // bit 9: configuration mode enabled
constexpr uint8_t kStatusBusy = 0x10;       // bit 12: an erase still runs
constexpr uint8_t kStatusFail = 0x20;       // bit 13: the erase failed

// How long the module is away after it restarts: an open sooner than this
// after the close finds a module that is not there yet.
constexpr int kRestartAwayMs = 200;  // after the bootloader's run-application command
constexpr int kRefreshAwayMs = 1000; // after the FPGA's refresh

} // namespace SimWire
