#pragma once

#include "Pexandro/indicators/frame_probe/frame_probe.h"

#include <nlohmann/json.hpp>
#include <opencv2/core/mat.hpp>

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Pexandro::indicator {

using Json = nlohmann::ordered_json;
using frame_probe::Box;
using frame_probe::Point;
using frame_probe::Vec2;
using Corners = std::array<Point, 4>;

// A decoded record or a model's settings that the indicator cannot be built from. It
// carries no analyzer event: the run sequence does not turn it into a status code.
class IndicatorError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Generic class for processing indicators: one indicator read from a scan, placed from
// its Data Matrix code (position, angle, GS1 batch) and its model's geometry.
//
// Construction has two phases, because it runs the parametrization step of the
// object's own kind, which a C++ base constructor cannot reach: the constructor sets
// the record's values, then create() runs the parametrization, places the box and
// checks it against the image. Build every indicator kind through create<Kind>(); a
// kind's constructor takes the ConstructionKey and the three values below and passes
// them on to this one.
class Indicator {
protected:
    class ConstructionKey {
        ConstructionKey() = default;
        friend class Indicator;
    };

public:
    static constexpr double kDefaultPpm = 24.0;

    // `decoded`: the decoded Data Matrix record (`data`, `origin`, `angle`); `indicator`:
    // the model name; `params`: the model's settings; `limits`: the scanned image's
    // rows, columns and channels; `ppm`: pixels per millimetre.
    // Throws TException(IndicatorOutOfBound) when the tolerance box leaves the image,
    // IndicatorError for a malformed record or settings.
    template <class Kind = Indicator>
    [[nodiscard]] static std::unique_ptr<Kind> create(const Json& decoded, const std::string& indicator,
        const Json& params, const std::vector<int>& limits, double ppm = kDefaultPpm)
    {
        std::unique_ptr<Kind> object(new Kind(ConstructionKey {}, decoded, indicator, ppm));
        static_cast<Indicator&>(*object).construct(params, limits);
        return object;
    }

    Indicator(ConstructionKey, const Json& decoded, const std::string& indicator, double ppm);
    virtual ~Indicator();
    Indicator(const Indicator&) = delete;
    Indicator& operator=(const Indicator&) = delete;

    // The batch date YYMMDD from the trailing DDMMYY of the batch text ("L24010721" gives
    // 210701; a text of six characters or fewer gives its last five as they stand);
    // none without a batch field or when those characters are not all digits.
    [[nodiscard]] std::optional<long long> _parse_batch() const;
    // The first revision key of `rev` (key -> [first, last], null for none) whose range
    // holds the batch date, both ends included; none otherwise.
    [[nodiscard]] std::optional<std::string> _get_indicator_rev(const Json& rev) const;
    // Chooses the geometry for the batch and converts it to pixels. A kind that reads
    // keys of its own runs this one first.
    virtual void _parametrization(const Json& params);

    struct Points {
        bool clipped = false;
        Corners extreme_points {};
        Corners extreme_points_tol {};
        Box box {};
    };
    // The configured corners with their box held to the image, and the tolerance
    // corners, whose box decides `clipped`.
    [[nodiscard]] Points _get_points(const std::vector<int>& limits) const;

    [[nodiscard]] const std::string& get_indicator_code() const { return m_indicator; }
    [[nodiscard]] const Corners& get_extreme_points(bool tolerance = false) const
    {
        return tolerance ? m_extreme_points_tol : m_extreme_points;
    }

    // The indicator cut out of `image` (rows x columns x 3, 8-bit) and turned upright,
    // `shape_px` in size.
    [[nodiscard]] cv::Mat crop(const cv::Mat& image) const;

    // Judging hooks; the base does nothing and answers its `result` (null while absent).
    virtual void preprocess() { }
    virtual void process() { }
    [[nodiscard]] virtual Json get_result() const { return m_result; }

    // The export record itself: callers see its later changes.
    [[nodiscard]] Json& to_export() { return m_to_export_dict; }
    [[nodiscard]] const Json& to_export() const { return m_to_export_dict; }
    // Merges `append_dict` (an object) into the export record: a key already present
    // takes the new value in its place, a new key goes to the end.
    void to_export_append(const Json& append_dict);

    [[nodiscard]] const cv::Mat& cropped_iq() const { return m_cropped_iq; }
    [[nodiscard]] const Json& result() const { return m_result; }
    [[nodiscard]] double ratio_px_mm() const { return m_ratio_px_mm; }
    [[nodiscard]] const Json& data() const { return m_data; }
    [[nodiscard]] const std::string& indicator() const { return m_indicator; }
    [[nodiscard]] const Vec2& origin() const { return m_origin; }
    [[nodiscard]] double angle() const { return m_angle; }
    [[nodiscard]] const Json& type() const { return m_type; }
    [[nodiscard]] const std::array<Vec2, 4>& tolerance_mm() const { return m_tolerance_mm; }
    [[nodiscard]] const std::array<Vec2, 4>& tolerance() const { return m_tolerance; }
    [[nodiscard]] const std::vector<double>& shape_mm() const { return m_shape_mm; }
    [[nodiscard]] const std::vector<double>& bounding_mm() const { return m_bounding_mm; }
    [[nodiscard]] const std::vector<double>& edge() const { return m_edge; }
    [[nodiscard]] const Vec2& shape_px() const { return m_shape_px; }
    [[nodiscard]] const Json& bounding_roi() const { return m_bounding_roi; }
    [[nodiscard]] const Json& params() const { return m_params; }
    [[nodiscard]] double area_mm() const { return m_area_mm; }
    [[nodiscard]] const Corners& extreme_points() const { return m_extreme_points; }
    [[nodiscard]] const Corners& extreme_points_tol() const { return m_extreme_points_tol; }
    [[nodiscard]] const Box& box() const { return m_box; }

protected:
    cv::Mat m_cropped_iq;
    Json m_result; // null: no result yet
    Json m_to_export_dict = Json::object();
    double m_ratio_px_mm = kDefaultPpm;
    Json m_data = Json::object();
    std::string m_indicator;
    Vec2 m_origin {};
    double m_angle = 0.0;
    Json m_type;
    std::array<Vec2, 4> m_tolerance_mm {};
    std::array<Vec2, 4> m_tolerance {};
    std::vector<double> m_shape_mm;
    std::vector<double> m_bounding_mm;
    std::vector<double> m_edge;
    Vec2 m_shape_px {};
    Json m_bounding_roi;
    Json m_params;
    double m_area_mm = 0.0;
    Corners m_extreme_points {};
    Corners m_extreme_points_tol {};
    Box m_box {};

private:
    // Parametrization, area, box points and the out-of-bound check, in this order.
    void construct(const Json& params, const std::vector<int>& limits);
};

} // namespace Pexandro::indicator
