#include "sim/SimBootloader.h"

#include "device/VorqProtocol.h"

using namespace VorqProtocol;

bool SimBootloader::LoadLine(const std::string & /*key*/, const std::vector<std::string> & /*args*/,
                             bool & /*ok*/)
{
    return false;
}

void SimBootloader::WriteState(std::FILE * /*out*/) const {}

bool SimBootloader::Takes(uint8_t command) const
{
    return active || command == kCmdStartBootLoader;
}

void SimBootloader::Handle(const uint8_t * /*frame*/, uint8_t *reply, uint8_t * /*eeprom*/)
{
    reply[0] = kNak;
}

void SimBootloader::OnClose(uint8_t * /*eeprom*/) {}
