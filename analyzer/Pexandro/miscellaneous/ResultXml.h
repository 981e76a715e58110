#pragma once

#include "Pexandro/pyjson/PyJson.h"

#include <span>
#include <string>
#include <string_view>

namespace Pexandro::misc {

// Writes the run's result for the station: "IndicadoresQuimicos.dat" in the folder
// `path`, the encrypted form (installation analyzer key) of the document
//
//   <?xml version='1.0' encoding='utf-8'?>
//   <Data><Pexandro_sn>scanner_id</Pexandro_sn><IndicadorQuimico name="NAME_i">
//     <Datamatrix><AI01 name="GTIN">...</AI01>...</Datamatrix>
//     <Resultado><RES name="RESULT">SAFE</RES></Resultado>
//     <Imagen><IMG name="IMAGE NAME">img</IMG></Imagen>
//     <ErrorCode><ERR name="ERROR CODE">0</ERR></ErrorCode>
//     <Identifier><ID name="IDENTIFIER">i</ID></Identifier></IndicadorQuimico>...</Data>
//
// (one line after the declaration, shown broken here), one Pexandro_sn and one
// IndicadorQuimico per export record of `list_iqs`, in order, i counted from 0. Each
// record needs the texts NAME, RESULT and img and the map DATA of GS1 fields
// (key "TITLE_AI" -> [AI digits, text], written in map order).
// The document is encrypted in memory and never reaches the disk in the clear: the
// encrypted text goes to a temporary of the folder (".IndicadoresQuimicos.dat.<6 hex
// digits>.tmp", made new, never through a link), is synced and renamed into place, so a
// run killed at any moment leaves the earlier file or the whole new one. Text that is not
// ASCII cannot be encrypted and leaves no file. Any failure throws
// TException(TEvent::xmlCreationError).
void save_xml(std::string_view scanner_id, std::span<const pyjson::Json> list_iqs, std::string_view path);

// Whether `name` is that of save_xml's temporary: what a run killed while it wrote leaves.
[[nodiscard]] bool is_result_temporary(std::string_view name);

// The document text itself (declaration included); throws std::invalid_argument for
// a record it cannot write.
[[nodiscard]] std::string resultXmlText(std::string_view scanner_id, std::span<const pyjson::Json> list_iqs);

} // namespace Pexandro::misc
