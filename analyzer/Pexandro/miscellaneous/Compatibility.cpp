#include "Pexandro/miscellaneous/Compatibility.h"

#include "Pexandro/miscellaneous/PyText.h"

#include <algorithm>
#include <string_view>

namespace Pexandro::misc {

using pyjson::Json;

namespace {

[[noreturn]] void refuseCompatibility(const std::string& what)
{
    throw CompatibilityError(what);
}

// Python's `needle in container` for the JSON forms the settings use: a key of a map,
// an element of a list, a substring of a text.
bool pyContains(const Json& container, const Json& needle, const std::string& what)
{
    if (container.is_object()) {
        if (!needle.is_string())
            return false;
        return container.contains(needle.get<std::string>());
    }
    if (container.is_array()) {
        for (const Json& element : container)
            if (element == needle)
                return true;
        return false;
    }
    if (container.is_string()) {
        if (!needle.is_string())
            refuseCompatibility(what + ": only a text can be looked for in a text");
        return container.get_ref<const std::string&>().find(needle.get_ref<const std::string&>()) != std::string::npos;
    }
    refuseCompatibility(what + " is neither a list, a text nor a map");
}

// The text of a GS1 field pair [identifier, text].
const Json& fieldText(const Json& data, const char* key, std::size_t record)
{
    if (!data.is_object() || !data.contains(key))
        refuseCompatibility("decoded record " + std::to_string(record) + " has no " + key);
    const Json& pair = data[key];
    if (!pair.is_array() || pair.size() < 2)
        refuseCompatibility("the " + std::string(key) + " of decoded record " + std::to_string(record) + " is no pair");
    return pair[1];
}

// Python's comparison of a range bound with the batch date.
double boundValue(const Json& bound, const std::string& key)
{
    if (bound.is_number_integer() || bound.is_number_unsigned())
        return static_cast<double>(bound.get<std::int64_t>());
    if (bound.is_number_float())
        return bound.get<double>();
    if (bound.is_boolean())
        return bound.get<bool>() ? 1 : 0;
    refuseCompatibility("a bound of revision " + key + " is no number");
}

bool lessOrEqual(const Json& a, std::int64_t b, const std::string& key)
{
    if (a.is_number_integer())
        return a.get<std::int64_t>() <= b;
    return boundValue(a, key) <= static_cast<double>(b);
}

bool greaterOrEqual(const Json& a, std::int64_t b, const std::string& key)
{
    if (a.is_number_integer())
        return a.get<std::int64_t>() >= b;
    return boundValue(a, key) >= static_cast<double>(b);
}

// A printable character outside GS1's set 82, which ends a lot's value when another
// field follows it without a group separator.
bool closesALot(char c)
{
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool set82 = alnum || (c >= '!' && c <= '/' && c != '#' && c != '$') || (c >= ':' && c <= '?') || c == '_';
    return c >= ' ' && c <= '~' && !set82;
}

// Whether a model whose geometry has a default also has revision ranges: its lot's date
// then chooses the geometry, so a lot without a date must not be read with the default.
bool revisionsNeedADate(const Json& entry)
{
    if (!entry.is_object() || !entry.contains("rev"))
        return false;
    const Json& rev = entry["rev"];
    return rev.is_object() && !rev.empty();
}

// Whether the model needs its batch checked: an entry in either settings map whose
// geometry has no "default".
bool needsBatchCheck(const std::string& model, const Json& settings, const char* which)
{
    if (!settings.is_object() || !settings.contains(model))
        return false;
    const Json& entry = settings[model];
    if (!entry.is_object() || !entry.contains("dims"))
        refuseCompatibility("model " + model + " of the " + which + " settings has no dims");
    return !pyContains(entry["dims"], Json("default"), "the dims of model " + model);
}

} // namespace

std::optional<std::int64_t> parse_batch(const std::optional<std::string>& batch)
{
    if (!batch)
        return std::nullopt;
    std::string_view text = *batch;
    // A lot followed by another field keeps the character that closed it, one outside
    // GS1's set 82 (a blank above all): the date stands before it.
    if (!text.empty() && closesALot(text.back()))
        text.remove_suffix(1);
    const std::size_t length = codePointCount(text);
    if (length >= 7) {
        const std::string date = std::string(codePointSlice(text, length - 2, 2))
            + std::string(codePointSlice(text, length - 4, 2)) + std::string(codePointSlice(text, length - 6, 2));
        return pyInt(date);
    }
    return pyInt(lastCodePoints(text, 5));
}

std::optional<std::string> get_indicator_rev(std::optional<std::int64_t> batch, const Json* rev)
{
    if (!batch || !rev || rev->is_null())
        return std::nullopt;
    if (!rev->is_object())
        refuseCompatibility("a revision table is no map");
    for (const auto& [key, range] : rev->items()) {
        if (!range.is_array() || range.empty())
            refuseCompatibility("revision " + key + " has no [first, last] range");
        // Python's chained comparison: the last bound is read only when the first holds.
        if (!lessOrEqual(range[0], *batch, key))
            continue;
        if (range.size() < 2)
            refuseCompatibility("revision " + key + " has no [first, last] range");
        if (greaterOrEqual(range[1], *batch, key))
            return key;
    }
    return std::nullopt;
}

namespace {

// Whether the indicator will find a batch date in `lot`, by its own rule: the characters
// the date is taken from (the last six, or the last five of a shorter lot, after the
// closing character) are all digits. Python's int() would also take a sign, a blank or an
// underscore there, which the indicator does not read as a date.
bool lotHasADate(const Json& lot)
{
    if (!lot.is_string())
        return false;
    std::string_view text = lot.get_ref<const std::string&>();
    if (!text.empty() && closesALot(text.back()))
        text.remove_suffix(1);
    const std::string_view taken = text.size() > 6 ? text.substr(text.size() - 6)
                                                   : text.substr(text.size() > 5 ? text.size() - 5 : 0);
    return !taken.empty() && std::all_of(taken.begin(), taken.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::vector<std::string> check_compatibles(
    std::span<const Json> dmtxs, const Json& compatibles, const Json& settings_iqs, const Json& settings_mics)
{
    if (!compatibles.is_object())
        refuseCompatibility("the model map is no map");
    std::vector<std::string> identifiers;
    for (std::size_t i = 0; i < dmtxs.size(); ++i) {
        const Json& record = dmtxs[i];
        if (!record.is_object() || !record.contains("data"))
            refuseCompatibility("decoded record " + std::to_string(i) + " has no data");
        const Json& data = record["data"];
        std::string result(kUnknownModel);
        for (const auto& [model, gtins] : compatibles.items()) {
            const Json& gtin = fieldText(data, "GTIN_01", i);
            if (!pyContains(gtins, gtin, "the GTIN setting of model " + model))
                continue;
            const bool batchCheck = needsBatchCheck(model, settings_iqs, "single-indicator")
                || needsBatchCheck(model, settings_mics, "card");
            if (!batchCheck) {
                const Json& entry = settings_iqs.is_object() && settings_iqs.contains(model) ? settings_iqs[model]
                                                                                            : settings_mics[model];
                if (revisionsNeedADate(entry) && data.is_object() && data.contains("BATCH/LOT_10")) {
                    const Json& lot = fieldText(data, "BATCH/LOT_10", i);
                    if (!lotHasADate(lot))
                        continue; // an unknown revision, never the default chosen blind
                }
                result = model;
                break;
            }
            const Json& batchText = fieldText(data, "BATCH/LOT_10", i);
            if (!batchText.is_string())
                refuseCompatibility("the batch of decoded record " + std::to_string(i) + " is no text");
            const auto date = parse_batch(batchText.get<std::string>());
            const Json& entry
                = settings_iqs.is_object() && settings_iqs.contains(model) ? settings_iqs[model] : settings_mics[model];
            const Json* rev = entry.contains("rev") ? &entry["rev"] : nullptr;
            if (get_indicator_rev(date, rev)) {
                result = model;
                break;
            }
        }
        identifiers.push_back(std::move(result));
    }
    return identifiers;
}

} // namespace Pexandro::misc
