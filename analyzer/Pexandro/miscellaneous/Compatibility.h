#pragma once

#include "Pexandro/pyjson/PyJson.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Pexandro::misc {

// The name check_compatibles gives a record that no model accepts.
inline constexpr std::string_view kUnknownModel = "UNKNOWN";

// A record or setting the compatibility check cannot read (a record without "data",
// a GS1 map without GTIN_01, or without BATCH/LOT_10 where a batch check is needed,
// a model entry without "dims", a revision range that is no pair of numbers).
class CompatibilityError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The batch date YYMMDD of a batch text ending in DDMMYY: of 7 characters or more the
// last three pairs reversed, of 6 or fewer the last five characters; read with
// Python int() (throws InvalidNumber). No value for no batch.
[[nodiscard]] std::optional<std::int64_t> parse_batch(const std::optional<std::string>& batch);

// The first key of the revision table `rev` (key -> [first, last], both included)
// whose range holds `batch`; no value when either is missing (or `rev` is null) or no
// range holds it. Throws CompatibilityError for a table that is no map of ranges.
[[nodiscard]] std::optional<std::string> get_indicator_rev(std::optional<std::int64_t> batch, const pyjson::Json* rev);

// For each decoded Data Matrix record (a map whose "data" is the GS1 map), the name of
// the first model of `compatibles` (model name -> its GTIN setting: a list of texts,
// matched by equality, or a text, matched as a substring) that holds the record's
// GTIN_01 text and accepts its batch: a model whose "dims" has "default" accepts any
// batch, another only a batch inside one of its "rev" ranges. "UNKNOWN" when none does.
[[nodiscard]] std::vector<std::string> check_compatibles(std::span<const pyjson::Json> dmtxs,
    const pyjson::Json& compatibles, const pyjson::Json& settings_iqs, const pyjson::Json& settings_mics);

} // namespace Pexandro::misc
