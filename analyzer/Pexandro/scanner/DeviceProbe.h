#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Pexandro::scanner {

// One Plug and Play device as the scanner search sees it.
struct PnPDevice {
    std::optional<std::string> name; // a device without a name is never the scanner
    std::string manufacturer;
    // Windows' form of a USB device ID, "USB\VID_vvvv&PID_pppp\SERIAL": the serial
    // is its third backslash-separated part.
    std::string deviceID;
};

// The devices could not be listed.
class DeviceProbeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Lists the workstation's devices for the scanner search.
class DeviceProbe {
public:
    virtual ~DeviceProbe() = default;
    // Every device, in a stable order. Throws DeviceProbeError.
    [[nodiscard]] virtual std::vector<PnPDevice> devices() const = 0;
};

// USB devices as the kernel lists them in sysfs: every entry of `root` that has
// the attributes idVendor and idProduct (interfaces and other entries have not), in
// name order; `name` is the device's product string, `manufacturer` its
// manufacturer string, each without the line end the kernel adds. A missing `root`
// means a system without USB: no devices.
class SysfsUsbProbe final : public DeviceProbe {
public:
    static constexpr const char* kDefaultRoot = "/sys/bus/usb/devices";

    explicit SysfsUsbProbe(std::filesystem::path root = kDefaultRoot);
    [[nodiscard]] std::vector<PnPDevice> devices() const override;

    // "USB\VID_vvvv&PID_pppp\<serial>" with the vendor and product IDs in upper case,
    // as Windows spells them.
    [[nodiscard]] static std::string deviceId(
        std::string_view idVendor, std::string_view idProduct, std::string_view serial);

private:
    std::filesystem::path m_root;
};

// The scanners that SANE reaches on this workstation without the network (its `net`
// backend leaves them out), as `scanimage -L` lists them: `name` is the device's vendor
// and model ("Noname frontend-tester"), `manufacturer` its vendor and `deviceID`
// "SANE\<backend>\<serial>", the serial being the SANE device name with every ":", "/",
// "\" and "_" made "-" ("test-0" for test:0), as it names the calibration file. The
// backends are those of SANE's configuration (SANE_CONFIG_DIR).
class SaneDeviceProbe final : public DeviceProbe {
public:
    [[nodiscard]] std::vector<PnPDevice> devices() const override;

    // One device as SANE lists it: its device name ("pnm:0", "genesys:libusb:001:005"),
    // and the vendor and model that name it as the scanner ("Noname PNM file reader").
    struct SaneDevice {
        std::string device;
        std::string vendor;
        std::string model;
        [[nodiscard]] std::string name() const;
    };
    // What devices() is made of, in SANE's order. Throws DeviceProbeError.
    [[nodiscard]] static std::vector<SaneDevice> saneDevices();

    // The device ID of a SANE device name.
    [[nodiscard]] static std::string deviceId(std::string_view saneName);
};

} // namespace Pexandro::scanner
