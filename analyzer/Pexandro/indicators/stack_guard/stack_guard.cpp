#include "Pexandro/indicators/stack_guard/stack_guard.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

namespace Pexandro::stack_guard {

namespace {

// y of a non-vertical line at x: the product first, the intercept after.
double line_eq(const EdgeLine& line, double x)
{
    const double mx = line.m * x;
    return mx + line.h;
}

// x of a line with a slope other than 0 at y.
double inv_line_eq(const EdgeLine& line, double y)
{
    return (y - line.h) / line.m;
}

// Twice the signed area of the triangle a, b, p: positive when p lies on the inner
// side of the edge a -> b of a box with positive signed area. Exact for any int corners.
__int128 cross(const Corner& a, const Corner& b, const Corner& p)
{
    const __int128 ex = static_cast<long long>(b[0]) - a[0];
    const __int128 ey = static_cast<long long>(b[1]) - a[1];
    const __int128 px = static_cast<long long>(p[0]) - a[0];
    const __int128 py = static_cast<long long>(p[1]) - a[1];
    return ex * py - ey * px;
}

// The exact test for the corners the slope test cannot judge (a vertical reference or
// opposite edge, a horizontal side edge): inside every edge of the box, where the
// reference edge itself still counts as inside and the other three do not, as in the
// slope test.
bool insideByHalfPlanes(std::span<const Corner> box, std::size_t reference, const Corner& p)
{
    for (std::size_t k = 0; k < box.size(); ++k) {
        const __int128 c = cross(box[k], box[(k + 1) % box.size()], p);
        if (k == reference ? c < 0 : c <= 0)
            return false;
    }
    return true;
}

void requireFour(std::span<const Corner> points, const char* what)
{
    if (points.size() != 4)
        throw std::invalid_argument(std::string("stack_guard: the ") + what + " box needs four corners");
}

} // namespace

OrderedLines get_ordered_lines(std::span<const Corner> points)
{
    OrderedLines result;
    const std::size_t n = points.size();
    result.ordered_lines.reserve(n);
    result.ordered_bounds.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Corner& start = points[i];
        const Corner& end = points[(i + 1) % n];
        EdgeLine line;
        if (start[0] != end[0]) {
            line.m = static_cast<double>(static_cast<long long>(start[1]) - end[1])
                / static_cast<double>(static_cast<long long>(start[0]) - end[0]);
            const double mx = line.m * start[0];
            line.h = start[1] - mx;
        } else {
            line.vertical = true;
        }
        result.ordered_lines.push_back(line);
        result.ordered_bounds.emplace_back(start, end);
    }
    return result;
}

bool line_intersection(
    const EdgeLine& line_a, const EdgeBounds& line_a_bounds, const EdgeLine& line_b, const EdgeBounds& line_b_bounds)
{
    if (line_a.vertical && line_b.vertical)
        return false;
    if (!line_a.vertical && !line_b.vertical && line_a.m == line_b.m)
        return false;

    double x = 0.0;
    double y = 0.0;
    if (line_a.vertical) {
        x = line_a_bounds.first[0];
        y = line_eq(line_b, x);
    } else if (line_b.vertical) {
        x = line_b_bounds.first[0];
        y = line_eq(line_a, x);
    } else {
        x = (line_b.h - line_a.h) / (line_a.m - line_b.m);
        y = line_eq(line_a, x);
    }

    const auto within = [](double v, int e1, int e2) { return std::min(e1, e2) <= v && v <= std::max(e1, e2); };
    return within(y, line_a_bounds.first[1], line_a_bounds.second[1])
        && within(y, line_b_bounds.first[1], line_b_bounds.second[1])
        && within(x, line_a_bounds.first[0], line_a_bounds.second[0])
        && within(x, line_b_bounds.first[0], line_b_bounds.second[0]);
}

bool stack_guard(
    std::span<const Corner> smaller_area_points, std::span<const Corner> bigger_area_points, bool full_overlap)
{
    requireFour(smaller_area_points, "smaller");
    requireFour(bigger_area_points, "bigger");

    // Corners shared with the bigger box count as inside.
    int are_inside = 0;
    std::vector<Corner> points2check;
    for (const Corner& s : smaller_area_points) {
        if (std::find(bigger_area_points.begin(), bigger_area_points.end(), s) != bigger_area_points.end())
            ++are_inside;
        else
            points2check.push_back(s);
    }

    const OrderedLines bigger = get_ordered_lines(bigger_area_points);
    const std::vector<EdgeLine>& b_lines = bigger.ordered_lines;
    const std::vector<EdgeBounds>& b_lines_bounds = bigger.ordered_bounds;

    // The reference edge: the one whose line lies lowest on the image (largest y) at the
    // centre column; the earlier edge wins a tie.
    const double x_center = (static_cast<long long>(bigger_area_points[0][0]) + bigger_area_points[2][0]) / 2.0;
    std::size_t which_above = 0;
    double best = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < 4; ++i) {
        const double y_calc
            = b_lines[i].vertical ? -std::numeric_limits<double>::infinity() : line_eq(b_lines[i], x_center);
        if (i == 0 || y_calc > best) {
            best = y_calc;
            which_above = i;
        }
    }
    const auto L = [&](std::size_t k) -> const EdgeLine& { return b_lines[(which_above + k) % 4]; };
    const auto LB = [&](std::size_t k) -> const EdgeBounds& { return b_lines_bounds[(which_above + k) % 4]; };

    std::size_t remaining_points = 0;
    for (const Corner& p : points2check) {
        const double px = p[0];
        const double py = p[1];
        const auto exact = [&] { return insideByHalfPlanes(bigger_area_points, which_above, p); };
        bool passes = false;
        if (L(0).vertical)
            passes = exact();
        else if (line_eq(L(0), px) < py)
            passes = false;
        else if (L(2).vertical)
            passes = exact();
        else if (!(line_eq(L(2), px) < py))
            passes = false;
        else if (!L(1).vertical && !L(3).vertical) {
            if (L(1).m == 0.0)
                passes = exact();
            else if (!(inv_line_eq(L(1), py) < px))
                passes = false;
            else if (L(3).m == 0.0)
                passes = exact();
            else
                passes = inv_line_eq(L(3), py) > px;
        } else {
            passes = LB(1).first[0] < px && LB(3).first[0] > px;
        }
        if (passes)
            ++are_inside;
        else
            ++remaining_points;
    }

    if (full_overlap)
        return remaining_points == 0;
    if (are_inside != 0)
        return true;

    const OrderedLines smaller = get_ordered_lines(smaller_area_points);
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 4; ++j)
            if (line_intersection(b_lines[i], b_lines_bounds[i], smaller.ordered_lines[j], smaller.ordered_bounds[j]))
                return true;
    return false;
}

bool overlap_either_way(std::span<const Corner> a, std::span<const Corner> b)
{
    return stack_guard(a, b, false) || stack_guard(b, a, false);
}

} // namespace Pexandro::stack_guard
