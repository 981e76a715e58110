#pragma once

#include "data/MemDataset.h"

#include <QByteArray>
#include <QString>

// The XML export records that an outside exchange service collects: one small document
// per archived result, built from the row being stored. The data module writes them
// (TDataModule1::SaveIBToXML and the others); these builders only make the documents.
namespace quorvel::exportxml {

// The export folder of the chemical-indicator records.
inline constexpr const char* kAnalyzerFolder = "PEXANDRO";

// Builders throw DatasetError when the row lacks a column they need. Documents are
// UTF-8 with a declaration; numbers always use "."; a carriage return in a text is
// written as "&#13;", so that a reader gets it back instead of a line feed.
[[nodiscard]] QByteArray BIRecord(const TRecord& row); // a RESULTS row
[[nodiscard]] QByteArray PRORecord(const TRecord& row); // a PRO_RESULTS row
// An IND_QUIMICOS_RESULTS row: "CI" when `cleaning`, else "SI"; `image` is embedded as Base64.
[[nodiscard]] QByteArray IQRecord(bool cleaning, const TRecord& row, const QByteArray& image);

// The text without the characters that XML 1.0 cannot carry (control characters other
// than tab, line feed and carriage return, lone surrogates, U+FFFE and U+FFFF).
[[nodiscard]] QString XmlSafeText(const QString& text);
// The protein level (tenths) as the records write it: ">10", "<1", "0" or "2.3".
[[nodiscard]] QString ProteinLevelText(qint64 level);

} // namespace quorvel::exportxml
