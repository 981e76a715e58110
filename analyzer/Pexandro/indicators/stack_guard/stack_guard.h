#pragma once

#include <array>
#include <span>
#include <utility>
#include <vector>

// Whether two four-cornered boxes on the scanned image overlap, or whether the first
// lies within the second. Corners are whole pixels [x, y] (x the column, y the row),
// listed around the box in the order the box geometry produces them: positive signed
// area, clockwise as displayed.
namespace Pexandro::stack_guard {

using Corner = std::array<int, 2>;

// The line through an edge: y = m * x + h, or vertical (then m and h are unused).
struct EdgeLine {
    bool vertical = false;
    double m = 0.0;
    double h = 0.0;
};

// The edge's start and end corners, unchanged.
using EdgeBounds = std::pair<Corner, Corner>;

struct OrderedLines {
    std::vector<EdgeLine> ordered_lines;
    std::vector<EdgeBounds> ordered_bounds;
};

// Edge i runs from points[i] to points[(i + 1) % n].
[[nodiscard]] OrderedLines get_ordered_lines(std::span<const Corner> points);

// Whether two edges meet (both ends of every range count). Parallel edges never meet,
// not even when they lie on one line and overlap.
[[nodiscard]] bool line_intersection(
    const EdgeLine& line_a, const EdgeBounds& line_a_bounds, const EdgeLine& line_b, const EdgeBounds& line_b_bounds);

// With `full_overlap` false: whether the boxes overlap, as seen from the smaller box
// (one of its corners lies inside the bigger box, or an edge of each meets); a bigger
// box that lies wholly inside the smaller one is not found this way. With
// `full_overlap` true: whether the smaller box lies within the bigger one.
// Both sets must hold four corners (std::invalid_argument otherwise).
[[nodiscard]] bool stack_guard(
    std::span<const Corner> smaller_area_points, std::span<const Corner> bigger_area_points, bool full_overlap);

// Whether two indicator boxes overlap in either direction: the one-way test of
// stack_guard asked both ways, so that a box enclosing another is found too.
[[nodiscard]] bool overlap_either_way(std::span<const Corner> a, std::span<const Corner> b);

} // namespace Pexandro::stack_guard
