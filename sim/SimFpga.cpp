#include "sim/SimFpga.h"

#include "device/VorqProtocol.h"

#include <cstdlib>
#include <cstring>

using namespace VorqProtocol;

bool SimFpga::LoadLine(const std::string &key, const std::vector<std::string> &args, bool &ok)
{
    if (key == "fpga_user_code") {
        ok = args.size() == 4;
        for (std::size_t i = 0; ok && i < 4; i++) {
            char *end = nullptr;
            user_code[i] = static_cast<uint8_t>(std::strtoul(args[i].c_str(), &end, 16));
            ok = *end == '\0' && !args[i].empty();
        }
        return true;
    }
    return false;
}

void SimFpga::WriteState(std::FILE *out) const
{
    std::fprintf(out, "fpga_user_code %02X %02X %02X %02X\n", user_code[0], user_code[1],
                 user_code[2], user_code[3]);
}

bool SimFpga::Handle(const uint8_t *frame, uint8_t *reply)
{
    const uint8_t opcode = frame[3];
    reply[0] = kNak;
    switch (opcode) {
    case kOpRefresh:
        return false; // the FPGA reloads; it never answers this command
    case kOpReadUserCode:
        std::memcpy(reply + 1, user_code, 4);
        reply[0] = kAck;
        return true;
    case kOpReadStatus:
        reply[0] = kAck;
        return true;
    default:
        return true;
    }
}
