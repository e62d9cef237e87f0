// VorqDevice: the writers of the module's EEPROM (label number, serial
// number, operating mode, raw bytes).

#include "device/VorqDevice.h"

#include "device/VorqProtocol.h"

#include <iostream>

using namespace VorqProtocol;

namespace {

constexpr std::size_t kLabelTextMax = 23;
constexpr std::size_t kLabelPartMax = 16; // bytes 32..47; the rest goes from 48
constexpr std::size_t kSerialTextMax = 15;
constexpr std::size_t kSerialBlockSize = 16;
constexpr uint8_t kTextEnd = 0x0D; // CR ends a label or serial number in the EEPROM
constexpr uint8_t kSerialFill = 0xFF;
constexpr std::size_t kModeFieldSize = 3;

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

uint8_t HexPair(const std::string &text, std::size_t pos)
{
    return static_cast<uint8_t>(std::stoul(text.substr(pos, 2), nullptr, 16));
}

// A write counts only once the module gives the same bytes back.
bool WriteAndReadBack(VorqDevice &device, uint8_t address, const std::vector<uint8_t> &bytes)
{
    if (!device.BB_EE_SetAddr(address) || !device.BB_EE_Write(bytes))
        return false;
    if (!device.BB_EE_SetAddr(address))
        return false;
    return device.BB_EE_Read(static_cast<int>(bytes.size())) == bytes;
}

} // namespace

// No character is tested: the label reader decides later what it accepts.
bool VorqDevice::Vorq_SetLabelNumber(std::string label)
{
    if (label.size() < kLabelTextMin || label.size() > kLabelTextMax)
        return false;
    std::vector<uint8_t> bytes(label.begin(), label.end());
    bytes.push_back(kTextEnd);
    const std::size_t first = bytes.size() < kLabelPartMax ? bytes.size() : kLabelPartMax;
    if (!WriteAndReadBack(*this, kEeLabelAddr,
                          std::vector<uint8_t>(bytes.begin(), bytes.begin() + first)))
        return false;
    if (first == bytes.size())
        return true;
    return WriteAndReadBack(*this, kEeLabelAddr2,
                            std::vector<uint8_t>(bytes.begin() + first, bytes.end()));
}

// The serial number always fills its whole block and is not read back.
bool VorqDevice::Vorq_SetSerialNumber(std::string serial)
{
    if (serial.size() < kSerialTextMin || serial.size() > kSerialTextMax)
        return false;
    if (!BB_EE_SetAddr(kEeSerialAddr))
        return false;
    std::vector<uint8_t> bytes(serial.begin(), serial.end());
    bytes.push_back(kTextEnd);
    bytes.resize(kSerialBlockSize, kSerialFill);
    return BB_EE_Write(bytes);
}

bool VorqDevice::Vorq_SetMode(const uint8_t *mode_field)
{
    const std::string before = Vorq_Mode();
    std::cout << "Current Vorq Mode is:  " << before << std::endl;
    if (mode_field[0] != kModeMarker || mode_field[1] != static_cast<uint8_t>(~mode_field[2])) {
        std::cout << "Proposed new Vorq Mode is not properly formatted." << std::endl;
        return false;
    }
    if (!WriteAndReadBack(*this, kEeModeAddr,
                          std::vector<uint8_t>(mode_field, mode_field + kModeFieldSize)))
        return false;
    const std::string after = Vorq_Mode();
    std::cout << "Current Vorq Mode is:  " << after << std::endl;
    return true;
}

// Text: count, start address, then the bytes, each as two hex digits. The
// range is not held to the EEPROM's size: the module decides what a run past
// its end does.
bool VorqDevice::WriteEeprom(std::string hex_text)
{
    for (const char c : hex_text) {
        if (!IsHexDigit(c))
            return false;
    }
    if (hex_text.size() < 4)
        return false;
    const std::size_t count = HexPair(hex_text, 0);
    if (hex_text.size() != 4 + 2 * count)
        return false;
    if (!BB_EE_SetAddr(HexPair(hex_text, 2)))
        return false;
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i < count; i++)
        bytes.push_back(HexPair(hex_text, 4 + 2 * i));
    return BB_EE_Write(bytes);
}
