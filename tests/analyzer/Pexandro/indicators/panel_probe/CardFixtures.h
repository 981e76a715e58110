#pragma once

// A card model and single indicators placed on a drawn scan, shared by the card tests.
//
// The card: ppm 10, by default its code's origin at (100, 100) of a 2000 x 3300 scan, box
// [-5, -5, 310, 110] mm, shape [110, 310], pad [10, 10]: the card image is 1000 x 3000
// and its column 0 / row 0 is the card-frame point (0, 0) mm at angle 0. Slots (mm, card
// frame): class "steam" three slots [10 | 60 | 110, 10, 40, 70], class "eo" two slots
// [170 | 220, 10, 40, 70]; a result box [x, 84, 40, 8] below each slot.
// Single indicators: models CI_STEAM and CI_EO (compatible) and CI_OTHER, each a
// 30 x 60 mm box from its code with an overlap tolerance of 0.5 mm.

#include "Pexandro/exceptions/exceptions.h"
#include "Pexandro/indicators/frame_probe/frame_probe.h"
#include "Pexandro/indicators/panel_probe/panel_probe.h"

#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cardtest {

using Pexandro::TEvent;
using Pexandro::TException;
using Pexandro::frame_probe::Vec2;
using Pexandro::indicator::Indicator;
using Pexandro::indicator::Json;
using Pexandro::panel_probe::MultiIndicator;
using List = std::vector<std::unique_ptr<Indicator>>;

constexpr double kPpm = 10.0;
const std::vector<int> kLimits = { 2000, 3300, 3 };
const Vec2 kCardOrigin = { 100, 100 };

// A single indicator whose reading the test chooses. Every call of process() is
// written to `log` under the indicator's label.
class FakeIndicator : public Indicator {
public:
    FakeIndicator(ConstructionKey key, const Json& decoded, const std::string& name, double ppm)
        : Indicator(key, decoded, name, ppm)
    {
    }

    void process() override
    {
        ++processed;
        if (log)
            log->push_back(label);
        if (onProcess)
            onProcess();
        m_to_export_dict["DATA"] = m_data;
        m_to_export_dict["NAME"] = m_indicator;
        m_to_export_dict["RESULT"] = reading;
        m_to_export_dict["label"] = label;
    }
    [[nodiscard]] Json get_result() const override { return reading; }

    std::string label;
    Json reading = "SAFE";
    int processed = 0;
    std::vector<std::string>* log = nullptr;
    std::function<void()> onProcess;
};

inline Json gs1(const std::string& gtin, std::optional<std::string> batch = std::nullopt)
{
    Json data = Json::object();
    data["GTIN_01"] = { "01", gtin };
    if (batch)
        data["BATCH/LOT_10"] = { "10", *batch };
    return data;
}

inline Json decoded(Json data, Vec2 origin, double angle)
{
    Json d;
    d["data"] = std::move(data);
    d["origin"] = { origin[0], origin[1] };
    d["angle"] = angle;
    return d;
}

inline Json slotClasses(double y, double height)
{
    Json classes = Json::object();
    classes["steam"] = Json::array({ { 10, y, 40, height }, { 60, y, 40, height }, { 110, y, 40, height } });
    classes["eo"] = Json::array({ { 170, y, 40, height }, { 220, y, 40, height } });
    return classes;
}

inline Json cardGeometry()
{
    Json g;
    g["shape"] = { 110, 310 };
    g["bounding"] = { -5, -5, 310, 110 };
    g["pad"] = { 10, 10 };
    g["bounding_roi"] = slotClasses(10, 70);
    g["bounding_res"] = slotClasses(84, 8);
    return g;
}

inline Json cardSettings(Json minimal = Json::array({ "steam" }), Json geometry = cardGeometry())
{
    Json p;
    p["GTIN"] = Json::array({ "08400000000017" });
    p["type"] = "MI";
    p["compatibles"] = { "CI_STEAM", "CI_EO" };
    p["minimal"] = std::move(minimal);
    p["dims"] = { { "default", std::move(geometry) } };
    return p;
}

inline Json indicatorSettings(double tolerance = 0.5)
{
    Json g;
    g["shape"] = { 60, 30 };
    g["bounding"] = { 0, 0, 30, 60 };
    g["pad"] = { 0, 0 };
    g["bounding_roi"] = Json::array({ 0, 0, 30, 60 });
    g["ol_tolerance"] = Json::array();
    for (int k = 0; k < 4; ++k)
        g["ol_tolerance"].push_back({ tolerance, tolerance });
    Json p;
    p["type"] = "CI";
    p["dims"] = { { "default", g } };
    return p;
}

// Where the card lies: its code's origin and angle, and the scan's shape.
struct Scene {
    Vec2 origin = kCardOrigin;
    double angle = 0.0;
    std::vector<int> limits = kLimits;

    // The scene of a card turned by `angle` whose middle lies in the middle of a
    // 3400 x 3400 scan, so that it fits at any angle.
    static Scene turned(double angle)
    {
        Scene s;
        s.angle = angle;
        s.limits = { 3400, 3400, 3 };
        const Vec2 middle = Pexandro::frame_probe::change_cartesian({ 1500, 500 }, angle);
        s.origin = { 1700 - middle[0], 1700 - middle[1] };
        return s;
    }

    // The card-frame point `mm` (millimetres from the card's code) in scan pixels.
    [[nodiscard]] Vec2 at(Vec2 mm) const
    {
        const Vec2 t = Pexandro::frame_probe::change_cartesian({ mm[0] * kPpm, mm[1] * kPpm }, angle);
        return { origin[0] + t[0], origin[1] + t[1] };
    }

    [[nodiscard]] std::unique_ptr<MultiIndicator> card(
        const Json& settings = cardSettings(), Json data = gs1("08400000000017")) const
    {
        return Indicator::create<MultiIndicator>(
            decoded(std::move(data), origin, angle), "VIRESKA_CARD", settings, limits, kPpm);
    }

    // A single indicator of `model` whose code lies at the card-frame point `mm`, turned
    // as the card is.
    [[nodiscard]] std::unique_ptr<FakeIndicator> indicator(const std::string& model, Vec2 mm, const std::string& label,
        double tolerance = 0.5, Json data = gs1("08400000000024", "L24010721")) const
    {
        auto ind = Indicator::create<FakeIndicator>(
            decoded(std::move(data), at(mm), angle), model, indicatorSettings(tolerance), limits, kPpm);
        ind->label = label;
        return ind;
    }

    [[nodiscard]] cv::Mat scan(unsigned seed = 7) const
    {
        cv::Mat image(limits[0], limits[1], CV_8UC3);
        cv::RNG rng(seed);
        rng.fill(image, cv::RNG::UNIFORM, 0, 256);
        return image;
    }
};

// The card-frame point that puts an indicator in the middle of slot `slot` of the fixture.
inline Vec2 inSlot(const std::string& slotClass, int slot)
{
    const double x = slotClass == "steam" ? 10 + 50 * slot : 170 + 50 * slot;
    return { x + 5, 15 };
}

// The default scene's noise scan, drawn once: the card and the indicators never write
// into the scan they are given.
inline const cv::Mat& defaultScan()
{
    static const cv::Mat scan = Scene {}.scan();
    return scan;
}

inline bool samePixels(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

} // namespace cardtest
