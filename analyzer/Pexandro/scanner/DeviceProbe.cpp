/*
 * Lists devices from two sources, the kernel's USB entries in sysfs and the scanners SANE reports,
 * and brings both into the same PnPDevice form. Each probe builds an ID of three
 * backslash-separated parts with its static deviceId, so a caller can take the serial from the
 * third part whatever the source. Every call to devices() lists afresh; a listing that fails
 * throws DeviceProbeError instead of returning a partial list.
 */
#include "Pexandro/scanner/DeviceProbe.h"

#include <sane/sane.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace Pexandro::scanner {

namespace fs = std::filesystem;

namespace {

// A sysfs attribute without the line end the kernel adds; nothing when the
// attribute is absent or cannot be read.
std::optional<std::string> attribute(const fs::path& device, const char* name)
{
    std::ifstream in(device / name, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string value((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    if (!value.empty() && value.back() == '\n')
        value.pop_back();
    return value;
}

// Changes ASCII letters alone, so the result does not depend on the locale.
std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return out;
}

} // namespace

SysfsUsbProbe::SysfsUsbProbe(fs::path root)
    : m_root(std::move(root))
{
}

std::string SysfsUsbProbe::deviceId(std::string_view idVendor, std::string_view idProduct, std::string_view serial)
{
    return "USB\\VID_" + upper(idVendor) + "&PID_" + upper(idProduct) + "\\" + std::string(serial);
}

std::vector<PnPDevice> SysfsUsbProbe::devices() const
{
    std::error_code error;
    fs::directory_iterator it(m_root, error);
    if (error) {
        // A missing folder counts as an empty list; other failures, such as denied access, are
        // reported.
        if (error == std::errc::no_such_file_or_directory)
            return {};
        throw DeviceProbeError("cannot list " + m_root.string() + ": " + error.message());
    }
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        entries.push_back(it->path());
    }
    // A failed increment turns the iterator into the end iterator and so ends the loop; the error
    // has to be tested here, or a broken listing would pass for a complete one.
    if (error)
        throw DeviceProbeError("cannot list " + m_root.string() + ": " + error.message());
    // The kernel lists them in no particular order.
    std::sort(entries.begin(), entries.end());

    std::vector<PnPDevice> devices;
    for (const fs::path& entry : entries) {
        const auto vendor = attribute(entry, "idVendor");
        const auto product = attribute(entry, "idProduct");
        if (!vendor || !product)
            continue; // an interface, not a device
        PnPDevice device;
        // Stays unset without a product string, which differs from an empty name.
        device.name = attribute(entry, "product");
        device.manufacturer = attribute(entry, "manufacturer").value_or(std::string());
        // Without a serial the ID ends in a backslash, so its third part exists but is empty.
        device.deviceID = deviceId(*vendor, *product, attribute(entry, "serial").value_or(std::string()));
        devices.push_back(std::move(device));
    }
    return devices;
}

std::string SaneDeviceProbe::deviceId(std::string_view saneName)
{
    const std::string name(saneName);
    // The serial names the calibration file "<serial>_calibration_file.txt": no folder
    // separator, no colon, no underscore in it.
    std::string serial = name;
    std::replace_if(
        serial.begin(), serial.end(), [](char c) { return c == ':' || c == '/' || c == '\\' || c == '_'; }, '-');
    // The backend is what precedes the first colon, or the whole name if there is none:
    // genesys:libusb:001:005 gives SANE\genesys\genesys-libusb-001-005.
    return "SANE\\" + name.substr(0, name.find(':')) + "\\" + serial;
}

std::string SaneDeviceProbe::SaneDevice::name() const
{
    // The space is added only between two non-empty parts, so a lone vendor or model has no stray
    // blank.
    return vendor.empty() || model.empty() ? vendor + model : vendor + " " + model;
}

std::vector<SaneDeviceProbe::SaneDevice> SaneDeviceProbe::saneDevices()
{
    SANE_Int version = 0;
    const SANE_Status init = sane_init(&version, nullptr);
    if (init != SANE_STATUS_GOOD)
        throw DeviceProbeError(std::string("SANE cannot start: ") + sane_strstatus(init));
    std::vector<SaneDevice> devices;
    const SANE_Device** list = nullptr;
    // SANE_TRUE asks for local devices only. The list ends with a null pointer and belongs to
    // SANE.
    const SANE_Status status = sane_get_devices(&list, SANE_TRUE);
    if (status == SANE_STATUS_GOOD && list) {
        const auto text = [](SANE_String_Const s) { return std::string(s ? s : ""); };
        for (const SANE_Device* const* it = list; *it; ++it)
            devices.push_back({ text((*it)->name), text((*it)->vendor), text((*it)->model) });
    }
    // The strings belong to SANE until it is closed: everything was copied above.
    sane_exit();
    // Tested after sane_exit so that a failed listing also closes SANE.
    if (status != SANE_STATUS_GOOD)
        throw DeviceProbeError(std::string("SANE cannot list its devices: ") + sane_strstatus(status));
    return devices;
}

std::vector<PnPDevice> SaneDeviceProbe::devices() const
{
    std::vector<PnPDevice> devices;
    for (const SaneDevice& sane : saneDevices()) {
        PnPDevice device;
        // With neither vendor nor model the name stays unset rather than empty, as for a USB
        // device without a product string.
        if (const std::string name = sane.name(); !name.empty())
            device.name = name;
        device.manufacturer = sane.vendor;
        device.deviceID = deviceId(sane.device);
        devices.push_back(std::move(device));
    }
    return devices;
}

} // namespace Pexandro::scanner
