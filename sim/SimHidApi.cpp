// The hidapi entry points the tool calls, answered by one simulated module.
// Built as a shared library and preloaded into the unchanged tool, or linked
// directly into unit tests.

#include "sim/SimModule.h"

#include <hidapi.h>

#include <cstdlib>
#include <string>

// Gives hid_device a complete type so that one static instance can serve as the handle. Its member
// is never read.
struct hid_device_ {
    int unused;
};

namespace {

// This is the only handle hid_open hands out. The other entry points compare their argument with
// this address and answer anything else with -1 or do nothing.
hid_device_ the_handle;
// hid_error returns a pointer into this buffer, so the text stays valid until the next hid_error
// call.
std::wstring the_error;

struct SimHolder {
    SimModule module;
    bool loaded = false;
    // As a function-local static the holder is destroyed at exit, so a module that was ever loaded
    // writes its final state then.
    ~SimHolder()
    {
        if (loaded)
            module.WriteFinalState();
    }
};

SimHolder &Holder()
{
    static SimHolder holder;
    return holder;
}

} // namespace

SimModule &TheSimModule()
{
    SimHolder &holder = Holder();
    // The state is loaded on the first call only. An unset or empty VORQ_SIM_STATE keeps the
    // default module, and an unreadable or bad state file ends the process with status 97.
    if (!holder.loaded) {
        holder.loaded = true;
        const char *path = std::getenv("VORQ_SIM_STATE");
        if (path != nullptr && *path != '\0' && !holder.module.LoadStateFile(path))
            std::exit(97);
    }
    return holder.module;
}

extern "C" {

hid_device *hid_open(unsigned short vendor_id, unsigned short product_id,
                     const wchar_t *serial_number)
{
    // Only whether a serial number was passed matters: Open refuses any.
    return TheSimModule().Open(vendor_id, product_id, serial_number != nullptr) ? &the_handle
                                                                                : nullptr;
}

int hid_set_nonblocking(hid_device *dev, int nonblock)
{
    return dev == &the_handle ? TheSimModule().SetNonblocking(nonblock) : -1;
}

int hid_write(hid_device *dev, const unsigned char *data, size_t length)
{
    if (dev != &the_handle || !TheSimModule().open)
        return -1;
    return TheSimModule().Write(data, length);
}

int hid_read(hid_device *dev, unsigned char *data, size_t length)
{
    if (dev != &the_handle || !TheSimModule().open)
        return -1;
    return TheSimModule().Read(data, length);
}

const wchar_t *hid_error(hid_device * /*dev*/)
{
    const std::string &text = TheSimModule().last_error;
    the_error.assign(text.begin(), text.end());
    return the_error.c_str();
}

void hid_close(hid_device *dev)
{
    if (dev == &the_handle)
        TheSimModule().Close();
}

} // extern "C"
