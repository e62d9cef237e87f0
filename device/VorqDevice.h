#pragma once
// The Vorq module as the host sees it: one HID connection, a staging area
// for one Deza Zaz command and one EFB command, the report buffers, and what
// the module told about itself. One process-wide instance; never copied.

#include <hidapi.h>

#include <cstdint>
#include <string>
#include <vector>

class JedecParser;
class IntelHexParser;

class VorqDevice {
public:
    hid_device *hid_handle;

    // Module-kind flags and the last FPGA user code read.
    bool fpga_is_rx;
    bool firmware_is_rx;
    bool quarlen_tx;
    uint8_t fpga_version[4];

    // Deza Zaz command staging.
    uint8_t bb_start;
    uint8_t bb_length;
    uint8_t bb_command;
    uint8_t bb_data[18];

    // EFB command staging.
    uint8_t efb_start;
    uint8_t efb_length;
    uint8_t efb_flags;
    uint8_t efb_opcode;
    uint8_t efb_operands[3];
    uint8_t efb_data[16];

    // Scratch of the exchange under way.
    uint8_t copy_index;
    uint8_t copy_bound;
    uint8_t data_length;
    int32_t exchange_result;
    int32_t write_done;
    int32_t reply_received;
    int32_t hid_result;
    uint8_t out_report[65];
    uint8_t efb_write_pos;
    uint8_t in_report[65];

    // FPGA status of the last successful status read.
    int32_t status_done;
    int32_t status_cfg_enabled;
    int32_t status_busy;
    int32_t status_fail;
    uint8_t status_error_code;
    int32_t status_bit27;

    // Set once an exchange has given up waiting: from then on the module
    // counts as not answering, so a reply that turns up late can never be
    // taken as the answer to a later command.
    bool stopped_answering;

    // Connection and command exchange.
    bool VorqOpen();
    void VorqClose();
    bool ExecDezaZazCmd();
    int ExecVorqEfbCmd();
    int OnlyXmtVorqEfbCmd();
    bool BB_EE_SetAddr(uint8_t address);
    std::vector<uint8_t> BB_EE_Read(int count);
    bool BB_EE_Write(const std::vector<uint8_t> &bytes);

    // Identity, information and EEPROM dump.
    std::string FPGA_Version();
    std::string BB_Version();
    std::string Vorq_SerialNumber();
    std::string Vorq_LabelNumber();
    std::string Vorq_Mode();
    bool Vorq_DumpEeprom();

    // EEPROM writers.
    bool Vorq_SetLabelNumber(std::string label);
    bool Vorq_SetSerialNumber(std::string serial);
    bool Vorq_SetMode(const uint8_t *mode_field);
    bool WriteEeprom(std::string hex_text);

    // Deza Zaz firmware update through the bootloader.
    bool BB_Update(IntelHexParser image);
    bool BB_ProgramFlash(const IntelHexParser &image);
    bool BB_StartBootLoader();
    bool BB_Identify();
    bool BB_SetupFlashWrite();
    bool BB_FlashErasePage(unsigned char page);
    bool BB_FlashWriteLine(const IntelHexParser &image, unsigned int record);
    bool BB_VerifyFlashSegment(const IntelHexParser &image, unsigned char segment);
    bool BB_RunApp();

    // FPGA configuration update.
    bool FPGA_Update(JedecParser image);
    bool CFG_ProgramFPGA(const JedecParser &image);
    bool CFG_ReadStatReg();
    bool CFG_WaitBusy();
    bool CFG_TransparentCfgModeEn();
    bool CFG_TransparentCfgModeDis();
    bool CFG_EraseNvcmFlash_0();
    bool CFG_ResetNvcmFlashAddress_0();
    bool CFG_ProgramNvcmFlashLine_0(const JedecParser &image, unsigned int line);
    bool CFG_ProgramNvcmFlash_0(const JedecParser &image);
    bool CFG_VerifyNvcmFlashLine_0(const JedecParser &image, unsigned int line);
    bool CFG_VerifyNvcmFlash_0(const JedecParser &image);
    bool CFG_ProgramUserCode(const JedecParser &image);
    bool CFG_VerifyUserCode(const JedecParser &image);
    bool CFG_ProgramDone();
    bool CFG_ProgramSecurity();
    bool CFG_Refresh();

private:
    void BuildDezaZazReport();
    void BuildEfbReport();
    void Exchange();
    void StageDezaZaz(uint8_t command, int data_count);
    void StageEfb(uint8_t length, uint8_t flags, uint8_t opcode, uint8_t op1, uint8_t op2,
                  uint8_t op3);

    // A one-line step of the configuration update, run over every fuse line.
    using FuseLineStep = bool (VorqDevice::*)(const JedecParser &image, unsigned int line);
    bool CFG_EachFuseLine(const JedecParser &image, FuseLineStep step, const char *verb);
};
