#pragma once

#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace Pexandro {

// One analyzer event: its code is what the status file carries to the station,
// the name and the (Spanish) description serve the logs.
class TEvent {
public:
    constexpr TEvent(int code, std::string_view type, std::string_view description)
        : m_code(code)
        , m_type(type)
        , m_description(description)
    {
    }

    [[nodiscard]] constexpr int code() const { return m_code; }
    [[nodiscard]] constexpr std::string_view type() const { return m_type; }
    [[nodiscard]] constexpr std::string_view description() const { return m_description; }
    // The printed form of the member, "TEvent.<Name>".
    [[nodiscard]] std::string str() const;

    friend constexpr bool operator==(const TEvent& a, const TEvent& b) { return a.m_code == b.m_code; }

    // Every member, in ascending code order.
    static std::span<const TEvent> all();
    // The member with the given name or code, nullptr when there is none.
    static const TEvent* byName(std::string_view name);
    static const TEvent* byCode(int code);

    static const TEvent Success;
    static const TEvent OutputPathNotFound;
    static const TEvent ScanError;
    static const TEvent IndicatorsNotFound;
    static const TEvent IndicatorsNotCompatible;
    static const TEvent SettingsNotFound;
    static const TEvent IndicatorTypeError;
    static const TEvent MultiModeError;
    static const TEvent IndicatorOutOfBound;
    static const TEvent IndicatorsOverlapped;
    static const TEvent FileHandlerError;
    static const TEvent DecryptSettingsError;
    static const TEvent IsNotImage;
    static const TEvent xmlCreationError;
    static const TEvent createImgError;
    static const TEvent ScannerConnectionError;
    static const TEvent CalibrationNotFound;
    static const TEvent ScannerFileNotFound;
    static const TEvent CopyFileError;
    static const TEvent DriversNotFound;
    static const TEvent DecryptError;
    static const TEvent DecryptEmptyError;
    static const TEvent MNHUBatchError;
    static const TEvent MIMinimalNotPresent;
    static const TEvent MIIndicatorMisplaced;
    static const TEvent MIMinimalIndMissing;
    static const TEvent MIIndMissing;

private:
    int m_code;
    std::string_view m_type;
    std::string_view m_description;
};

// The triple stored for each event name, in ascending code order.
struct EventTriple {
    int code;
    std::string_view name;
    std::string_view description;
};
std::span<const std::pair<std::string_view, EventTriple>> dict_events();

// The analyzer's one exception type: built from one event, it carries that event's
// code, type and description and nothing else.
class TException : public std::exception {
public:
    explicit TException(const TEvent& error);

    [[nodiscard]] const TEvent& event() const { return m_event; }
    [[nodiscard]] int code() const { return m_event.code(); }
    [[nodiscard]] std::string type() const { return std::string(m_event.type()); }
    [[nodiscard]] std::string description() const { return std::string(m_event.description()); }
    // Printed like the event it carries: "TEvent.<Name>".
    [[nodiscard]] const char* what() const noexcept override;

private:
    TEvent m_event;
    std::string m_printed;
};

// An event whose cause is a folder this process may not write into (its permissions,
// or a read-only file system). It is caught as the event it carries; the folder, the
// setting of the analyzer's configuration that names it and the system's reason go to
// the logs and to the station, so that whoever reads them knows what to change.
class TFolderException : public TException {
public:
    TFolderException(const TEvent& error, std::string folder, std::string setting, std::string reason);

    [[nodiscard]] const std::string& folder() const { return m_folder; }
    [[nodiscard]] const std::string& setting() const { return m_setting; } // "[Paths] SCANNER_DRIVER"
    [[nodiscard]] const std::string& reason() const { return m_reason; }

private:
    std::string m_folder;
    std::string m_setting;
    std::string m_reason;
};

} // namespace Pexandro
