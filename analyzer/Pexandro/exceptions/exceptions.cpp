/*
 * Defines the analyzer's events as compile-time constants and gives the two exception types their
 * behaviour. Each event is copied into one table, which serves the listing and both lookups; a
 * second table of name and triple pairs is computed from the first. Both tables are fixed at
 * compile time and last for the whole program, so the spans and pointers handed out stay valid. An
 * exception copies its event and prints as that event's name.
 */
#include "Pexandro/exceptions/exceptions.h"

#include <array>

namespace Pexandro {

// Constant initialization here lets the table below copy the events at compile time, whatever
// order other static objects are initialized in. Codes must stay unique, since equality compares
// the code alone.
constexpr TEvent TEvent::Success { 0, "Success", "El proceso finalizo sin errores." };
constexpr TEvent TEvent::OutputPathNotFound { 1, "OutputPathNotFound", "No existe la ruta de output especificada." };
constexpr TEvent TEvent::ScanError { 2, "ScanError", "Se produjo un error al escanear" };
constexpr TEvent TEvent::IndicatorsNotFound { 3, "IndicatorsNotFound", "No se encontraron indicadores en la imagen." };
constexpr TEvent TEvent::IndicatorsNotCompatible { 4, "IndicatorsNotCompatible",
    "Existen 1 o mas indicadores NO compatibles." };
constexpr TEvent TEvent::SettingsNotFound { 5, "SettingsNotFound", "No existen parametros para el indicador." };
constexpr TEvent TEvent::IndicatorTypeError { 6, "IndicatorTypeError", "Tipo de Indicador no definido." };
constexpr TEvent TEvent::MultiModeError { 7, "MultiModeError", "Verifique haya solo un indicador en Pexandro." };
constexpr TEvent TEvent::IndicatorOutOfBound { 8, "IndicatorOutOfBound", "Indicador fuera del sensor" };
constexpr TEvent TEvent::IndicatorsOverlapped { 9, "IndicatorsOverlapped", "Hay indicadores solapados" };
constexpr TEvent TEvent::FileHandlerError { 10, "FileHandlerError", "Acceso denegado a results" };
constexpr TEvent TEvent::DecryptSettingsError { 11, "DecryptSettingsError",
    "No se pudo finalizar la carga de settings." };
constexpr TEvent TEvent::IsNotImage { 12, "IsNotImage",
    "El valor leido no es un arreglo de imagen. Verificar si la ruta a la imagen existe." };
constexpr TEvent TEvent::xmlCreationError { 13, "xmlCreationError", "Ocurrio un error al crear el XML" };
constexpr TEvent TEvent::createImgError { 14, "createImgError", "Ocurrio un error al crear la imagen para Quorvel" };
constexpr TEvent TEvent::ScannerConnectionError { 21, "ScannerConnectionError",
    "Verifique la conexion del escaner PEXANDRO." };
constexpr TEvent TEvent::CalibrationNotFound { 22, "CalibrationNotFound", "No existe el archivo de calibracion." };
constexpr TEvent TEvent::ScannerFileNotFound { 23, "ScannerFileNotFound", "No se encuentra el archivo scanner.ini." };
constexpr TEvent TEvent::CopyFileError { 24, "CopyFileError", "Error al copiar scanner_d.ini." };
constexpr TEvent TEvent::DriversNotFound { 25, "DriversNotFound",
    "No se encuentra el directorio de instalacion del escaner." };
constexpr TEvent TEvent::DecryptError { 26, "DecryptError", "Error al desencriptar scanner.ini" };
constexpr TEvent TEvent::DecryptEmptyError { 27, "DecryptEmptyError", "scanner.ini desencriptado vacio." };
// Codes have gaps (14 to 21, 27 to 71, 71 to 1000), so a code can't serve as an index into the
// table.
constexpr TEvent TEvent::MNHUBatchError { 71, "MNHUBatchError", "lotes posteriores al MNHU160819" };
constexpr TEvent TEvent::MIMinimalNotPresent { 1000, "MIMinimalNotPresent",
    "El conjunto m\u00ednimo de indicadores no est\u00e1 presente en la tarjeta" };
constexpr TEvent TEvent::MIIndicatorMisplaced { 1001, "MIIndicatorMisplaced",
    "Indicador en posici\u00f3n incorrecta dentro de la tarjeta" };
constexpr TEvent TEvent::MIMinimalIndMissing { 1002, "MIMinimalIndMissing",
    "Faltan indicadores en el conjunto m\u00ednimo de la tarjeta" };
constexpr TEvent TEvent::MIIndMissing { 1003, "MIIndMissing", "Faltan indicadores dentro de la tarjeta" };

namespace {

// Kept by hand in ascending code order: an event defined above but not listed here is missing from
// all(), both lookups and dict_events(). The elements are copies, so a pointer from a lookup
// differs from the address of the static member; compare events by value.
constexpr std::array kAll {
    TEvent::Success,
    TEvent::OutputPathNotFound,
    TEvent::ScanError,
    TEvent::IndicatorsNotFound,
    TEvent::IndicatorsNotCompatible,
    TEvent::SettingsNotFound,
    TEvent::IndicatorTypeError,
    TEvent::MultiModeError,
    TEvent::IndicatorOutOfBound,
    TEvent::IndicatorsOverlapped,
    TEvent::FileHandlerError,
    TEvent::DecryptSettingsError,
    TEvent::IsNotImage,
    TEvent::xmlCreationError,
    TEvent::createImgError,
    TEvent::ScannerConnectionError,
    TEvent::CalibrationNotFound,
    TEvent::ScannerFileNotFound,
    TEvent::CopyFileError,
    TEvent::DriversNotFound,
    TEvent::DecryptError,
    TEvent::DecryptEmptyError,
    TEvent::MNHUBatchError,
    TEvent::MIMinimalNotPresent,
    TEvent::MIIndicatorMisplaced,
    TEvent::MIMinimalIndMissing,
    TEvent::MIIndMissing,
};

// Entry i describes the same event as kAll[i], so the order carries over. The views refer to
// string literals, so copying them into the triples leaves nothing dangling.
constexpr auto makeDict()
{
    std::array<std::pair<std::string_view, EventTriple>, kAll.size()> dict {};
    for (std::size_t i = 0; i < kAll.size(); ++i)
        dict[i] = { kAll[i].type(), EventTriple { kAll[i].code(), kAll[i].type(), kAll[i].description() } };
    return dict;
}

constexpr auto kDict = makeDict();

} // namespace

std::string TEvent::str() const
{
    return "TEvent." + std::string(m_type);
}

std::span<const TEvent> TEvent::all()
{
    return kAll;
}

// The match is exact and case-sensitive: "ScanError" finds code 2, "scanError" or the printed
// "TEvent.ScanError" gives nullptr.
const TEvent* TEvent::byName(std::string_view name)
{
    for (const TEvent& e : kAll)
        if (e.type() == name)
            return &e;
    return nullptr;
}

// Scans by value because of the gaps: 21 finds ScannerConnectionError, 15 gives nullptr.
const TEvent* TEvent::byCode(int code)
{
    for (const TEvent& e : kAll)
        if (e.code() == code)
            return &e;
    return nullptr;
}

std::span<const std::pair<std::string_view, EventTriple>> dict_events()
{
    return kDict;
}

// The text is built now because what() is noexcept and returns a pointer, so it needs a string
// that lives in the exception.
TException::TException(const TEvent& error)
    : m_event(error)
    , m_printed(error.str())
{
}

// The pointer is valid only while this exception object exists.
const char* TException::what() const noexcept
{
    return m_printed.c_str();
}

// what() still gives just the event's name; folder, setting and reason are reachable only through
// their accessors, so a handler that catches TException by reference doesn't see them.
TFolderException::TFolderException(const TEvent& error, std::string folder, std::string setting, std::string reason)
    : TException(error)
    , m_folder(std::move(folder))
    , m_setting(std::move(setting))
    , m_reason(std::move(reason))
{
}

} // namespace Pexandro
