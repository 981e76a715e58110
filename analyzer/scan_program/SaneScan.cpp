/*
 * Scans one page through SANE and returns it as an 8-bit RGB raster with the device's name and
 * resolution. scanPage opens a Session, applies mode, further options, resolution and area in that
 * order, then starts and reads frames until the device marks the last one. readFrame collects the
 * raw bytes of a frame and sampleAt reduces them to 8-bit samples. cancelScan only sets a flag,
 * which the scanning thread looks at before each start and around each read. Failures leave as
 * ScanFailure with an Outcome, and the Session's destructor then closes the device and SANE.
 */
#include "SaneScan.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace scanprogram {

namespace {

// The largest page kept in memory: an A3 page at 1200 dpi in colour fits.
constexpr std::size_t kMaxFrameBytes = std::size_t(2) << 30;

// Set by a stop request; the scanning thread itself cancels the device at its next read,
// SANE not being safe to call from two threads at once.
std::atomic<bool> g_cancelled { false };

// to_chars gives the shortest text that reads back as the same double, so Session::set parses
// exactly the number that setNumber was given, whatever the locale.
std::string decimal(double value)
{
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc() ? std::string(text, end) : std::to_string(value);
}

std::string statusText(SANE_Status status)
{
    return sane_strstatus(status);
}

// A failure of a SANE call while scanning, by the outcome it stands for.
[[noreturn]] void failScan(SANE_Status status, const std::string& device, const std::string& during)
{
    if (status == SANE_STATUS_DEVICE_BUSY)
        throw ScanFailure(Outcome::DeviceBusy, "scanner " + device + " is busy (" + during + ")");
    // After sane_cancel a device may report some other error, so a set flag turns that failure
    // into a cancellation too.
    if (status == SANE_STATUS_CANCELLED || g_cancelled.load())
        throw ScanFailure(Outcome::Cancelled, "the scan on " + device + " was cancelled");
    throw ScanFailure(Outcome::ScanFailed, "the scan on " + device + " failed (" + during + "): " + statusText(status));
}

[[noreturn]] void refuse(const std::string& device, const std::string& why)
{
    throw ScanFailure(Outcome::SettingsRefused, "scanner " + device + " refuses " + why);
}

// SANE for the life of the object, with one open device.
class Session {
public:
    Session()
    {
        SANE_Int version = 0;
        const SANE_Status status = sane_init(&version, nullptr);
        // The destructor does not run after a throw from here, so sane_exit is not called for a
        // SANE that did not start.
        if (status != SANE_STATUS_GOOD)
            throw ScanFailure(Outcome::NoDevice, "SANE cannot start: " + statusText(status));
    }
    ~Session()
    {
        // The handle is null when open failed; then only SANE itself is shut down. sane_cancel is
        // due after a completed scan as well, not just after a broken one.
        if (m_handle) {
            sane_cancel(m_handle);
            sane_close(m_handle);
        }
        sane_exit();
    }
    // A copy would close the same handle and shut SANE down a second time.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void open(const std::string& wanted)
    {
        m_device = wanted;
        // Just these three spellings pick the first listed device; any other text goes to
        // sane_open as a device name.
        if (wanted == "auto" || wanted == "Auto" || wanted == "AUTO") {
            const SANE_Device** list = nullptr;
            const SANE_Status status = sane_get_devices(&list, SANE_FALSE);
            if (status != SANE_STATUS_GOOD)
                throw ScanFailure(Outcome::NoDevice, "no scanner: SANE cannot list its devices: " + statusText(status));
            if (!list || !list[0])
                throw ScanFailure(Outcome::NoDevice, "no scanner: SANE lists no device");
            // Copied into a string of our own, since the list belongs to SANE.
            m_device = list[0]->name;
        }
        SANE_Handle handle = nullptr;
        const SANE_Status status = sane_open(m_device.c_str(), &handle);
        if (status == SANE_STATUS_DEVICE_BUSY)
            throw ScanFailure(Outcome::DeviceBusy, "scanner " + m_device + " is busy");
        if (status != SANE_STATUS_GOOD || !handle)
            throw ScanFailure(Outcome::NoDevice, "no scanner " + m_device + ": " + statusText(status));
        m_handle = handle;
    }

    [[nodiscard]] SANE_Handle handle() const { return m_handle; }
    [[nodiscard]] const std::string& device() const { return m_device; }

    // The option of that name, or -1.
    [[nodiscard]] int find(const std::string& name) const
    {
        // Option 0 holds the number of options, so the search starts at 1; a null descriptor marks
        // the end.
        for (SANE_Int i = 1;; ++i) {
            const SANE_Option_Descriptor* d = sane_get_option_descriptor(m_handle, i);
            if (!d)
                return -1;
            if (d->name && name == d->name)
                return i;
        }
    }

    [[nodiscard]] const SANE_Option_Descriptor& descriptor(int index) const
    {
        return *sane_get_option_descriptor(m_handle, index);
    }

    // The option's value as a number (a single integer or fixed-point word).
    [[nodiscard]] double number(int index) const
    {
        const SANE_Option_Descriptor& d = descriptor(index);
        SANE_Word word = 0;
        // An option that holds a list of values would write past this single word, so its size is
        // checked before the call.
        if (d.size != sizeof(SANE_Word)
            || sane_control_option(m_handle, index, SANE_ACTION_GET_VALUE, &word, nullptr) != SANE_STATUS_GOOD)
            refuse(m_device, std::string("to tell its ") + d.name);
        // Fixed-point words count in 65536ths: 655360 reads as 10.0.
        return d.type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : static_cast<double>(word);
    }

    [[nodiscard]] std::string text(int index) const
    {
        const SANE_Option_Descriptor& d = descriptor(index);
        std::vector<char> buffer(static_cast<std::size_t>(std::max<SANE_Int>(d.size, 1)) + 1, '\0');
        if (sane_control_option(m_handle, index, SANE_ACTION_GET_VALUE, buffer.data(), nullptr) != SANE_STATUS_GOOD)
            refuse(m_device, std::string("to tell its ") + d.name);
        return buffer.data();
    }

    // Sets an option from its text as the configuration gives it; `key` names the
    // configuration's key in messages (the option's own name when empty).
    void set(const std::string& name, const std::string& value, const std::string& key = {})
    {
        const std::string asked = (key.empty() ? name : key) + " = " + value;
        const int index = find(name);
        if (index < 0)
            refuse(m_device, asked + ": it has no option " + name);
        const SANE_Option_Descriptor& d = descriptor(index);
        // What is active can depend on options set earlier, so the same option may be refused in
        // one order of calls and taken in another.
        if (!SANE_OPTION_IS_ACTIVE(d.cap) || !SANE_OPTION_IS_SETTABLE(d.cap))
            refuse(m_device, asked + ": the option cannot be set now");
        SANE_Status status = SANE_STATUS_INVAL;
        switch (d.type) {
        case SANE_TYPE_BOOL: {
            std::string v = value;
            std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
            SANE_Bool b = SANE_FALSE;
            if (v == "yes" || v == "true" || v == "on" || v == "1")
                b = SANE_TRUE;
            else if (!(v == "no" || v == "false" || v == "off" || v == "0"))
                refuse(m_device, asked + ": not yes or no");
            status = sane_control_option(m_handle, index, SANE_ACTION_SET_VALUE, &b, nullptr);
            break;
        }
        case SANE_TYPE_INT:
        case SANE_TYPE_FIXED: {
            if (d.size != sizeof(SANE_Word))
                refuse(m_device, asked + ": the option takes a list of values");
            double number = 0;
            // The whole text must be used up: "300dpi" stops at the "d" and is refused. The check
            // for a finite number is needed because from_chars also reads "inf" and "nan".
            const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
            if (value.empty() || ec != std::errc() || ptr != value.data() + value.size() || !std::isfinite(number))
                refuse(m_device, asked + ": not a number");
            // An integer option takes the nearest whole number: 99.6 is sent as 100.
            SANE_Word word = d.type == SANE_TYPE_FIXED ? SANE_FIX(number) : static_cast<SANE_Word>(std::lround(number));
            status = sane_control_option(m_handle, index, SANE_ACTION_SET_VALUE, &word, nullptr);
            break;
        }
        case SANE_TYPE_STRING: {
            // Compared with case: "color" is refused where the device lists "Color".
            if (d.constraint_type == SANE_CONSTRAINT_STRING_LIST) {
                bool listed = false;
                for (const SANE_String_Const* s = d.constraint.string_list; s && *s; ++s)
                    listed = listed || value == *s;
                if (!listed)
                    refuse(m_device, asked + ": not one of its values");
            }
            // The size of a SANE string option counts the terminating zero: "Color" needs a size
            // of at least 6.
            if (value.size() + 1 > static_cast<std::size_t>(d.size))
                refuse(m_device, asked + ": the value is too long");
            // The buffer has the option's full size, not the text's, because the device may use
            // all of it; the zero fill ends the text.
            std::vector<char> buffer(static_cast<std::size_t>(d.size), '\0');
            std::memcpy(buffer.data(), value.data(), value.size());
            status = sane_control_option(m_handle, index, SANE_ACTION_SET_VALUE, buffer.data(), nullptr);
            break;
        }
        default:
            refuse(m_device, asked + ": the option is not a value");
        }
        if (status == SANE_STATUS_DEVICE_BUSY)
            throw ScanFailure(Outcome::DeviceBusy, "scanner " + m_device + " is busy");
        if (status != SANE_STATUS_GOOD)
            refuse(m_device, asked + ": " + statusText(status));
    }

    // Sets a number and checks what the device made of it: a device that rounds to
    // another value does not scan as asked.
    void setNumber(const std::string& name, const std::string& key, double value, double tolerance)
    {
        const std::string asked = decimal(value);
        set(name, asked, key);
        // SANE can report success although it rounded the value, so the status alone is not
        // enough. With a tolerance of 0.01, a device asked for 290 that settles on 300 is refused.
        const double now = number(find(name));
        if (std::fabs(now - value) > tolerance)
            refuse(m_device, key + " = " + asked + ": it takes " + decimal(now) + " instead");
    }

private:
    SANE_Handle m_handle = nullptr;
    std::string m_device;
};

// One sample of a line as 8 bits.
std::uint8_t sampleAt(const std::uint8_t* line, int depth, std::size_t index)
{
    // The index counts samples, not pixels: for three channels the caller passes 3 * x + c. At
    // depth 1 the leftmost sample is the highest bit, so index 10 is bit 5 of byte 1.
    if (depth == 8)
        return line[index];
    if (depth == 16) {
        std::uint16_t v = 0;
        std::memcpy(&v, line + 2 * index, 2); // SANE's 16-bit samples are in the host's byte order
        // The high byte is kept: 0xABCD becomes 0xAB.
        return static_cast<std::uint8_t>(v >> 8);
    }
    // Depth 1: a set bit is black.
    return (line[index / 8] >> (7 - index % 8)) & 1 ? 0 : 255;
}

// The bytes of one frame, until the device says it is complete.
std::vector<std::uint8_t> readFrame(Session& session, const SANE_Parameters& p)
{
    std::vector<std::uint8_t> data;
    // The device's line count only sizes the reservation, capped at the limit; without a positive
    // count the buffer simply grows.
    if (p.lines > 0)
        data.reserve(std::min(kMaxFrameBytes, static_cast<std::size_t>(p.bytes_per_line) * p.lines));
    std::vector<std::uint8_t> chunk(64 * 1024);
    for (;;) {
        // The read below is still made after the cancel. Whether it then returns an error, the end
        // of the frame or more data, the checks on the flag turn the result into a cancellation.
        if (g_cancelled.load())
            sane_cancel(session.handle());
        SANE_Int length = 0;
        const SANE_Status status
            = sane_read(session.handle(), chunk.data(), static_cast<SANE_Int>(chunk.size()), &length);
        // This ends one frame, not necessarily the page; scanPage decides whether another follows.
        if (status == SANE_STATUS_EOF)
            break;
        if (status != SANE_STATUS_GOOD)
            failScan(status, session.device(), "reading");
        if (g_cancelled.load())
            failScan(SANE_STATUS_CANCELLED, session.device(), "reading");
        // Checked before the insert, so the buffer does not grow past the limit by even one chunk.
        if (data.size() + static_cast<std::size_t>(length) > kMaxFrameBytes)
            throw ScanFailure(Outcome::ScanFailed, "the scan on " + session.device() + " is larger than 2 GiB");
        data.insert(data.end(), chunk.begin(), chunk.begin() + length);
    }
    // A device may end a cancelled scan as if it were complete.
    if (g_cancelled.load())
        failScan(SANE_STATUS_CANCELLED, session.device(), "reading");
    return data;
}

} // namespace

void cancelScan() noexcept
{
    // A single atomic store and no SANE call, which lets a signal handler use it. The flag is
    // never cleared, so a request made before the scan starts counts as well.
    g_cancelled.store(true);
}

ScannedPage scanPage(const ScanConfig& config)
{
    // Lives on the stack so that the device is closed on every way out, including each throw
    // below.
    Session session;
    session.open(config.device);
    const std::string& device = session.device();

    // The mode first: it decides which of the device's other options are there.
    if (config.mode) {
        const int index = session.find(SANE_NAME_SCAN_MODE);
        if (index < 0)
            refuse(device, "Mode = " + *config.mode + ": it has no scan modes");
        session.set(SANE_NAME_SCAN_MODE, *config.mode, "Mode");
    }
    // Applied in the file's order, so an option that depends on another can be listed after it.
    // Resolution and area follow, and are checked against the device as these options leave it.
    for (const auto& [name, value] : config.deviceOptions)
        session.set(name, value);
    if (config.resolution)
        session.setNumber(SANE_NAME_SCAN_RESOLUTION, "Resolution", *config.resolution, 0.01);

    // The area: the top-left corner first, so that the far sides are measured from it.
    const auto areaOption = [&](const char* name, const char* key) {
        const int index = session.find(name);
        if (index < 0)
            refuse(device, std::string(key) + ": it has no scan area");
        const SANE_Option_Descriptor& d = session.descriptor(index);
        if (d.unit != SANE_UNIT_MM)
            refuse(device, std::string(key) + ": its scan area is not measured in millimetres");
        // The tolerance is the device's own step, but at least 0.01 mm, which covers fixed-point
        // rounding. A fixed-point step of 6554 is about 0.1 mm, so a side may land up to that far
        // from the value asked for.
        double quant = 0.01;
        if (d.constraint_type == SANE_CONSTRAINT_RANGE && d.constraint.range->quant)
            quant = std::max(
                quant, d.type == SANE_TYPE_FIXED ? SANE_UNFIX(d.constraint.range->quant) : d.constraint.range->quant);
        return std::pair { index, quant };
    };
    const auto setArea = [&](const char* name, const char* key, double mm) {
        const auto [index, quant] = areaOption(name, key);
        (void)index;
        session.setNumber(name, key, mm, quant);
    };
    if (config.left)
        setArea(SANE_NAME_SCAN_TL_X, "Left", *config.left);
    if (config.top)
        setArea(SANE_NAME_SCAN_TL_Y, "Top", *config.top);
    // SANE takes the far side as a position, not a length: with the left side at 10, a Width of
    // 200 sets it to 210. The left side is read back from the device, so this also works when Left
    // is not given or was rounded.
    if (config.width)
        setArea(SANE_NAME_SCAN_BR_X, "Width",
            session.number(areaOption(SANE_NAME_SCAN_TL_X, "Width").first) + *config.width);
    if (config.height)
        setArea(SANE_NAME_SCAN_BR_Y, "Height",
            session.number(areaOption(SANE_NAME_SCAN_TL_Y, "Height").first) + *config.height);

    ScannedPage page;
    page.device = device;
    const int resolution = session.find(SANE_NAME_SCAN_RESOLUTION);
    // Read back from the device, so the page carries the resolution in effect even when the
    // configuration does not set one; the configured value, or else 300, stands in when the device
    // has no such option.
    page.dpi
        = resolution >= 0 ? static_cast<int>(std::lround(session.number(resolution))) : config.resolution.value_or(300);

    Raster& raster = page.raster;
    bool first = true;
    // One turn per frame: a gray or RGB page usually comes in one, while a device that scans each
    // colour separately sends three, each needing its own sane_start.
    for (;;) {
        if (g_cancelled.load())
            failScan(SANE_STATUS_CANCELLED, device, "starting");
        const SANE_Status started = sane_start(session.handle());
        if (started != SANE_STATUS_GOOD)
            failScan(started, device, "starting");
        SANE_Parameters p {};
        // Asked after sane_start, because before it SANE's parameters are only an estimate.
        const SANE_Status got = sane_get_parameters(session.handle(), &p);
        if (got != SANE_STATUS_GOOD)
            failScan(got, device, "asking for the image size");
        if (p.depth != 1 && p.depth != 8 && p.depth != 16)
            throw ScanFailure(Outcome::SettingsRefused,
                "scanner " + device + " sends " + std::to_string(p.depth) + "-bit samples, which are not read");
        int channels = 0;
        int into = 0;
        switch (p.format) {
        case SANE_FRAME_GRAY:
            channels = 1;
            break;
        case SANE_FRAME_RGB:
            channels = 3;
            break;
        case SANE_FRAME_RED:
        case SANE_FRAME_GREEN:
        case SANE_FRAME_BLUE:
            channels = 1;
            // SANE numbers red, green and blue consecutively, so this gives 0, 1 or 2, the
            // colour's place within a pixel of the raster.
            into = p.format - SANE_FRAME_RED;
            break;
        default:
            throw ScanFailure(Outcome::SettingsRefused,
                "scanner " + device + " sends frames of kind " + std::to_string(p.format) + ", which are not read");
        }
        // A line must hold all its samples, or sampleAt would read beyond it: 100 RGB pixels at 8
        // bits need 2400 bits, thus 300 bytes. Refusing zero bytes also protects the divisions by
        // the line length below.
        if (p.pixels_per_line <= 0 || p.bytes_per_line <= 0
            || static_cast<long long>(p.bytes_per_line) * 8
                < static_cast<long long>(p.pixels_per_line) * channels * p.depth)
            failScan(SANE_STATUS_INVAL, device, "an image line of no size");

        const std::vector<std::uint8_t> data = readFrame(session, p);
        const std::size_t bpl = static_cast<std::size_t>(p.bytes_per_line);
        // A device that does not know the height beforehand sends as many lines as there
        // are; one that does must send them all: a page cut short is no scan.
        const std::size_t lines = p.lines > 0 ? static_cast<std::size_t>(p.lines) : data.size() / bpl;
        // Only whole lines count: 1000 bytes at 300 per line are 3 lines. That fails if the device
        // announced 4; with no announced height the page has 3 lines and the last 100 bytes are
        // dropped.
        if (data.size() / bpl < lines)
            throw ScanFailure(Outcome::ScanFailed,
                "the scan on " + device + " ended after " + std::to_string(data.size() / bpl) + " of "
                    + std::to_string(lines) + " lines");
        // Possible only with an unknown height, when less than one full line arrived.
        if (lines == 0)
            failScan(SANE_STATUS_IO_ERROR, device, "no image lines came");
        if (first) {
            raster.width = p.pixels_per_line;
            raster.height = static_cast<int>(lines);
            // Done for the first frame only, since later colour frames fill in the remaining bytes
            // of the same pixels.
            raster.rgb.assign(static_cast<std::size_t>(raster.width) * lines * 3, 0);
        } else if (p.pixels_per_line != raster.width || static_cast<int>(lines) != raster.height) {
            // Pixels are written by the raster's width and the frame's line count, so a frame of
            // another size would land in the wrong place or outside the raster.
            failScan(SANE_STATUS_IO_ERROR, device, "frames of different sizes");
        }
        for (std::size_t y = 0; y < lines; ++y) {
            // Lines are stepped by the device's byte count, which may exceed what the pixels need;
            // the surplus at the end is skipped.
            const std::uint8_t* line = data.data() + y * bpl;
            std::uint8_t* out = raster.rgb.data() + y * static_cast<std::size_t>(raster.width) * 3;
            for (int x = 0; x < raster.width; ++x) {
                if (channels == 3) {
                    for (int c = 0; c < 3; ++c)
                        out[3 * x + c] = sampleAt(line, p.depth, static_cast<std::size_t>(x) * 3 + c);
                } else if (p.format == SANE_FRAME_GRAY) {
                    const std::uint8_t v = sampleAt(line, p.depth, static_cast<std::size_t>(x));
                    out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = v;
                } else {
                    out[3 * x + into] = sampleAt(line, p.depth, static_cast<std::size_t>(x));
                }
            }
        }
        first = false;
        if (p.last_frame)
            break;
    }
    return page;
}

} // namespace scanprogram
