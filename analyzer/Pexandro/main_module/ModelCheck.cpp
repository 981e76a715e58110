/*
 * Tries out each model by making up the codes that should select it and running them through the
 * compatibility check and the indicator constructors. For one model, firstGtin() picks a GTIN,
 * probesOf() turns it into one decoded record per geometry, and check_model_settings() feeds these
 * to the same calls a run makes. The helpers report through a `problem` text that stays empty on
 * success. A model stops at its first problem, so each pass over a map adds at most one message
 * per model.
 */
#include "Pexandro/main_module/ModelCheck.h"

#include "Pexandro/exceptions/exceptions.h"
#include "Pexandro/indicators/chemical_indicator/chemical_indicator.h"
#include "Pexandro/indicators/panel_probe/panel_probe.h"
#include "Pexandro/miscellaneous/Compatibility.h"

#include <opencv2/core.hpp>

#include <cstdio>
#include <optional>
#include <span>

namespace Pexandro {

namespace {

using pyjson::Json;

// A blank scan of 300 mm at 10 pixels per millimetre, with room around the code for any
// indicator or card.
constexpr int kScanPixels = 3000;

// A TException is reported by its type and code, other exceptions by their own text.
std::string what(const std::exception& e)
{
    if (const auto* event = dynamic_cast<const TException*>(&e))
        return event->type() + " (analyzer event " + std::to_string(event->code()) + ")";
    return e.what();
}

bool isGtin(const Json& value)
{
    if (!value.is_string())
        return false;
    const std::string text = value.get<std::string>();
    if (text.size() != 14)
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The GTIN a code of the model carries, or why the model has none the run sequence
// matches: a list is matched by equality with the code's 14 digits, a text as a part of it.
std::optional<std::string> firstGtin(const Json& settings, std::string& problem)
{
    if (!settings.contains("GTIN")) {
        problem = "it has no GTIN";
        return std::nullopt;
    }
    const Json& gtin = settings["GTIN"];
    // A text GTIN may have any length but zero, because it is matched as a part of the code; the
    // 14-digit rule holds for lists.
    if (gtin.is_string() && !gtin.get<std::string>().empty())
        return gtin.get<std::string>();
    if (!gtin.is_array() || gtin.empty()) {
        problem = "its GTIN is neither a list of GTINs nor a text";
        return std::nullopt;
    }
    // Every entry is checked although just the first is used for the probes, so a bad later entry
    // is reported too.
    for (const Json& entry : gtin) {
        if (!isGtin(entry)) {
            problem = "its GTIN " + entry.dump() + " is not a text of 14 digits";
            return std::nullopt;
        }
    }
    return gtin[0].get<std::string>();
}

// A code's batch text whose date is the revision's first day (YYMMDD), as the printed
// codes end: "...DDMMYY".
std::optional<std::string> batchOf(const Json& range)
{
    if (!range.is_array() || range.empty() || !range[0].is_number_integer())
        return std::nullopt;
    const long long date = range[0].get<long long>();
    // The limit to six digits also keeps the text within the buffer: "L", six digits and the
    // terminator take 8 of 12 bytes.
    if (date < 0 || date > 999999)
        return std::nullopt;
    char text[12];
    // The number is taken apart from its end: 230415 gives 15, 04 and 23, so the text is
    // "L150423". Whether day and month exist in the calendar is not checked.
    std::snprintf(text, sizeof text, "L%02lld%02lld%02lld", date % 100, date / 100 % 100, date / 10000);
    return std::string(text);
}

struct Probe {
    std::string label; // which geometry it reaches: "default" or "revision <key>"
    Json record;
};

// One decoded code for each geometry of the model: without a batch for `default`, with
// the first day of each revision's range for the revisions.
std::vector<Probe> probesOf(const std::string& gtin, const Json& settings, std::string& problem)
{
    std::vector<Probe> probes;
    const auto code = [&gtin](const std::optional<std::string>& batch) {
        Json data = Json::object();
        data["GTIN_01"] = { "01", gtin };
        if (batch)
            data["BATCH/LOT_10"] = { "10", *batch };
        // Shaped like a record of the detector, placed in the middle of the blank scan and not
        // turned.
        return Json { { "data", data }, { "origin", { kScanPixels / 2, kScanPixels / 2 } }, { "angle", 0.0 } };
    };
    const Json* dims = settings.contains("dims") ? &settings["dims"] : nullptr;
    if (!dims || !dims->is_object()) {
        problem = "it has no geometry (dims)";
        return probes;
    }
    // A model without `default` is accepted as long as its revisions yield a probe.
    if (dims->contains("default"))
        probes.push_back({ "default", code(std::nullopt) });
    if (settings.contains("rev") && settings["rev"].is_object()) {
        for (const auto& [key, range] : settings["rev"].items()) {
            const std::optional<std::string> batch = batchOf(range);
            if (!batch) {
                // The empty list returned below also discards the `default` probe; the caller
                // looks at `problem` first.
                problem = "its revision " + key + " has no [first, last] range of YYMMDD dates";
                return {};
            }
            probes.push_back({ "revision " + key, code(batch) });
        }
    }
    if (probes.empty())
        problem = "no code reaches a geometry: dims has no default and rev names no batches";
    return probes;
}

} // namespace

std::vector<std::string> check_model_settings(const Json& settings_iqs, const Json& settings_mics, double ppm)
{
    std::vector<std::string> problems;
    if (!settings_iqs.is_object() || !settings_mics.is_object()) {
        problems.push_back("the models are not a map of model names to their settings");
        return problems;
    }
    // The run sequence's map of model names to their GTIN settings, both maps in order.
    Json gtins = Json::object();
    // Malformed models are left out here and reported in the loop below, so that one of them does
    // not keep the others from being checked.
    for (const Json* table : { &settings_iqs, &settings_mics })
        for (const auto& [name, settings] : table->items())
            if (settings.is_object() && settings.contains("GTIN"))
                gtins[name] = settings["GTIN"];

    const cv::Mat scan(kScanPixels, kScanPixels, CV_8UC3, cv::Scalar(236, 240, 238));
    const std::vector<int> limits { scan.rows, scan.cols, scan.channels() };
    // Takes the place of the calibration value that a run passes to preprocess().
    const Json identity = { { 0 }, { 0 }, { 0 } };

    for (const Json* table : { &settings_iqs, &settings_mics }) {
        // Both maps have the same type, so the address tells which one is being read.
        const bool card = table == &settings_mics;
        for (const auto& [name, settings] : table->items()) {
            const auto fail = [&problems, &name](const std::string& text) { problems.push_back(name + ": " + text); };
            if (!settings.is_object()) {
                fail("its settings are not a map");
                continue;
            }
            // A run looks a name up among the single indicators first, so a card of the same name
            // would never be built as a card.
            if (card && settings_iqs.contains(name)) {
                fail("it is both a single indicator and a card");
                continue;
            }
            std::string problem;
            const std::optional<std::string> gtin = firstGtin(settings, problem);
            const std::vector<Probe> probes = gtin ? probesOf(*gtin, settings, problem) : std::vector<Probe> {};
            if (!problem.empty()) {
                fail(problem);
                continue;
            }
            for (const Probe& probe : probes) {
                // The geometry is named only when the model has several.
                const std::string where = probes.size() > 1 ? " (" + probe.label + ")" : std::string();
                try {
                    // The check gets the GTINs of all models, as in a run. An exception from it is
                    // caught below and becomes this model's problem.
                    const std::string matched
                        = misc::check_compatibles(std::span(&probe.record, 1), gtins, settings_iqs, settings_mics)
                              .front();
                    if (matched == misc::kUnknownModel) {
                        fail("the compatibility check takes no code of its GTIN " + *gtin + where);
                        break;
                    }
                    // For a card, construction is the whole test; its slots are not filled with
                    // single indicators here.
                    if (card) {
                        (void)indicator::Indicator::create<panel_probe::MultiIndicator>(
                            probe.record, name, settings, limits, ppm);
                    } else {
                        auto single
                            = chemical_indicator::ChemicalIndicator::create(probe.record, name, settings, limits, ppm);
                        // Same order as in a run: the indicator is prepared from the scan before
                        // process() is called.
                        single->preprocess(scan, identity);
                        single->process();
                    }
                } catch (const std::exception& e) {
                    fail(what(e) + where);
                    break;
                }
            }
        }
    }
    // Two empty maps pass the type check at the top, and cards alone are not enough either.
    if (settings_iqs.empty())
        problems.push_back("there is no single-indicator model");
    return problems;
}

} // namespace Pexandro
