/*
 * Checks the event table and the exception that carries its entries. The first test walks a local
 * list of expected rows in step with the full event list and the dictionary view, comparing them
 * position by position, then tries both lookups with hits and misses. The second wraps events in
 * an exception and reads code, name and text back through it, also after a throw caught by the
 * standard base type.
 */
#include "Pexandro/exceptions/exceptions.h"

#include <gtest/gtest.h>

#include <set>

using Pexandro::TEvent;
using Pexandro::TException;

TEST(Events, TableCodesNamesAndDescriptions)
{
    // A null description marks a row whose full text is not compared in the loop; its ending is
    // checked after it.
    struct Row {
        int code;
        const char* name;
        const char* description;
    };
    // Row order matters, since index i is used for all three lists. Accented letters are spelled
    // as UTF-8 bytes; a hex escape runs on while hex digits follow, so the letter after one must
    // not be 0-9 or a-f, as the n in "m\xc3\xadnimo" is not.
    const Row rows[] = {
        { 0, "Success", "El proceso finalizo sin errores." },
        { 1, "OutputPathNotFound", "No existe la ruta de output especificada." },
        { 2, "ScanError", "Se produjo un error al escanear" },
        { 3, "IndicatorsNotFound", "No se encontraron indicadores en la imagen." },
        { 4, "IndicatorsNotCompatible", "Existen 1 o mas indicadores NO compatibles." },
        { 5, "SettingsNotFound", "No existen parametros para el indicador." },
        { 6, "IndicatorTypeError", "Tipo de Indicador no definido." },
        { 7, "MultiModeError", "Verifique haya solo un indicador en Pexandro." },
        { 8, "IndicatorOutOfBound", "Indicador fuera del sensor" },
        { 9, "IndicatorsOverlapped", "Hay indicadores solapados" },
        { 10, "FileHandlerError", "Acceso denegado a results" },
        { 11, "DecryptSettingsError", "No se pudo finalizar la carga de settings." },
        { 12, "IsNotImage", nullptr },
        { 13, "xmlCreationError", "Ocurrio un error al crear el XML" },
        { 14, "createImgError", "Ocurrio un error al crear la imagen para Quorvel" },
        { 21, "ScannerConnectionError", "Verifique la conexion del escaner PEXANDRO." },
        { 22, "CalibrationNotFound", "No existe el archivo de calibracion." },
        { 23, "ScannerFileNotFound", "No se encuentra el archivo scanner.ini." },
        { 24, "CopyFileError", "Error al copiar scanner_d.ini." },
        { 25, "DriversNotFound", "No se encuentra el directorio de instalacion del escaner." },
        { 26, "DecryptError", "Error al desencriptar scanner.ini" },
        { 27, "DecryptEmptyError", "scanner.ini desencriptado vacio." },
        { 71, "MNHUBatchError", "lotes posteriores al MNHU160819" },
        { 1000, "MIMinimalNotPresent",
            "El conjunto m\xc3\xadnimo de indicadores no est\xc3\xa1 presente en la tarjeta" },
        { 1001, "MIIndicatorMisplaced", "Indicador en posici\xc3\xb3n incorrecta dentro de la tarjeta" },
        { 1002, "MIMinimalIndMissing", "Faltan indicadores en el conjunto m\xc3\xadnimo de la tarjeta" },
        { 1003, "MIIndMissing", "Faltan indicadores dentro de la tarjeta" },
    };
    // Fatal checks, because the loop indexes both lists up to the row count and would read past
    // the end of a shorter one.
    ASSERT_EQ(TEvent::all().size(), std::size(rows));
    ASSERT_EQ(Pexandro::dict_events().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const TEvent& e = TEvent::all()[i];
        EXPECT_EQ(e.code(), rows[i].code);
        EXPECT_EQ(e.type(), rows[i].name);
        if (rows[i].description) {
            EXPECT_EQ(e.description(), rows[i].description);
        }
        const auto& [key, triple] = Pexandro::dict_events()[i];
        EXPECT_EQ(key, e.type());
        EXPECT_EQ(triple.name, key);
        EXPECT_EQ(triple.code, e.code());
        EXPECT_EQ(triple.description, e.description());
        // Addresses are compared, so a lookup has to return the list's own element, not an equal
        // copy. Two entries sharing a name or code would fail here too, as one lookup cannot
        // return both.
        EXPECT_EQ(TEvent::byName(rows[i].name), &e);
        EXPECT_EQ(TEvent::byCode(rows[i].code), &e);
    }
    const std::string d12(TEvent::IsNotImage.description());
    EXPECT_TRUE(d12.ends_with(". Verificar si la ruta a la imagen existe.")) << d12;
    // 15 lies in the gap between codes 14 and 21, so a lookup that used the code as a position
    // would wrongly find an event.
    EXPECT_EQ(TEvent::byCode(15), nullptr);
    EXPECT_EQ(TEvent::byName("Nope"), nullptr);
}

TEST(Events, ExceptionCarriesTheEventAndPrintsIt)
{
    const TException success(TEvent::Success);
    EXPECT_EQ(success.code(), 0);
    EXPECT_EQ(success.type(), "Success");
    EXPECT_EQ(success.description(), "El proceso finalizo sin errores.");

    try {
        throw TException(TEvent::IsNotImage);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "TEvent.IsNotImage");
        // The reference cast throws std::bad_cast if the caught object is of another type, which
        // fails the test.
        const auto& t = dynamic_cast<const TException&>(e);
        EXPECT_EQ(t.code(), 12);
        EXPECT_EQ(t.event(), TEvent::IsNotImage);
    }
    EXPECT_EQ(TEvent::MNHUBatchError.code(), 71);
    EXPECT_EQ(TEvent::MNHUBatchError.str(), "TEvent.MNHUBatchError");
}
