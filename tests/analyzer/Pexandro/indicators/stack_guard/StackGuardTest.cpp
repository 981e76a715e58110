#include "Pexandro/indicators/frame_probe/frame_probe.h"
#include "Pexandro/indicators/stack_guard/stack_guard.h"
#include "Pexandro/pyjson/PyJson.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <numbers>
#include <random>
#include <sstream>

using namespace Pexandro::stack_guard;
using Pexandro::pyjson::Json;
using Box4 = std::vector<Corner>;

namespace {

Box4 rect(int x0, int y0, int x1, int y1)
{
    return { { x0, y0 }, { x1, y0 }, { x1, y1 }, { x0, y1 } };
}

struct Expect {
    const char* name;
    Box4 smaller;
    Box4 bigger;
    bool overlap; // full_overlap false
    bool contained; // full_overlap true
};

void check(const std::vector<Expect>& cases)
{
    for (const Expect& c : cases) {
        EXPECT_EQ(stack_guard(c.smaller, c.bigger, false), c.overlap) << c.name;
        EXPECT_EQ(stack_guard(c.smaller, c.bigger, true), c.contained) << c.name;
    }
}

} // namespace

TEST(GetOrderedLines, EdgesInCornerOrderAndTheClosingEdge)
{
    const Box4 quad = { { 0, 0 }, { 10, 5 }, { 10, 15 }, { 0, 10 } };
    const OrderedLines l = get_ordered_lines(quad);
    ASSERT_EQ(l.ordered_lines.size(), 4u);
    EXPECT_FALSE(l.ordered_lines[0].vertical);
    EXPECT_EQ(l.ordered_lines[0].m, 0.5);
    EXPECT_EQ(l.ordered_lines[0].h, 0.0);
    EXPECT_TRUE(l.ordered_lines[1].vertical);
    EXPECT_EQ(l.ordered_lines[2].m, 0.5);
    EXPECT_EQ(l.ordered_lines[2].h, 10.0);
    EXPECT_TRUE(l.ordered_lines[3].vertical);
    EXPECT_EQ(l.ordered_bounds[3], EdgeBounds({ 0, 10 }, { 0, 0 })); // back to the first corner
    EXPECT_EQ(l.ordered_bounds[1], EdgeBounds({ 10, 5 }, { 10, 15 }));

    const OrderedLines none = get_ordered_lines({});
    EXPECT_TRUE(none.ordered_lines.empty());
    EXPECT_TRUE(none.ordered_bounds.empty());
}

TEST(LineIntersection, ParallelTouchingAndInexactHorizontal)
{
    const auto edge = [](Corner a, Corner b) {
        const Box4 pts = { a, b };
        const OrderedLines l = get_ordered_lines(pts);
        return std::make_pair(l.ordered_lines[0], l.ordered_bounds[0]);
    };
    const auto meets
        = [](const auto& a, const auto& b) { return line_intersection(a.first, a.second, b.first, b.second); };

    const auto base = edge({ 0, 0 }, { 10, 0 });
    EXPECT_FALSE(meets(base, edge({ 5, 0 }, { 15, 0 }))); // on one line and overlapping: parallel
    EXPECT_FALSE(meets(edge({ 0, 0 }, { 0, 10 }), edge({ 0, 5 }, { 0, 15 })));
    EXPECT_TRUE(meets(base, edge({ 5, 0 }, { 5, 10 }))); // T junction
    EXPECT_TRUE(meets(base, edge({ 10, 0 }, { 10, 10 }))); // L junction
    EXPECT_TRUE(meets(edge({ 0, 0 }, { 10, 10 }), edge({ 0, 10 }, { 10, 0 })));
    EXPECT_FALSE(meets(edge({ 0, 0 }, { 4, 4 }), edge({ 0, 10 }, { 10, 0 })));

    // The crossing's y comes from line_a: 7.000000000000001 is not on a horizontal line_b
    // at 7, while the same edge given as line_a is exact.
    const auto steep = edge({ 0, 0 }, { 3, 10 });
    const auto flat = edge({ 0, 7 }, { 10, 7 });
    EXPECT_FALSE(meets(steep, flat));
    EXPECT_TRUE(meets(flat, steep));
}

TEST(StackGuard, UprightBoxes)
{
    const Box4 big = rect(10, 10, 50, 40);
    check({
        { "identical", big, big, true, true },
        { "strictly inside", rect(20, 20, 30, 30), big, true, true },
        { "strictly enclosing", big, rect(20, 20, 30, 30), false, false },
        { "one shared corner only", rect(50, 40, 70, 60), big, true, false },
        { "shared corner, rest inside", { { 30, 25 }, { 40, 25 }, { 50, 40 }, { 30, 35 } }, big, true, true },
        { "touching the lower edge (y1)", rect(20, 30, 30, 40), big, true, true },
        { "touching the upper edge (y0)", rect(20, 10, 30, 20), big, true, false },
        { "touching the left edge (x0)", rect(10, 20, 20, 30), big, true, false },
        { "touching the right edge (x1)", rect(40, 20, 50, 30), big, true, false },
        { "sharing part of an edge", rect(50, 20, 70, 30), big, true, false },
        { "one pixel apart", rect(51, 20, 70, 30), big, false, false },
        { "crossing without corners inside", rect(20, 0, 30, 60), big, true, false },
        { "far away", rect(100, 100, 120, 120), big, false, false },
    });
}

TEST(StackGuard, ReversedCornerOrderAndReferenceTie)
{
    // Listed the other way round: no corner passes, only coinciding corners and crossings count.
    const Box4 reversed = { { 10, 10 }, { 10, 40 }, { 50, 40 }, { 50, 10 } };
    check({
        { "reversed, identical", reversed, reversed, true, true },
        { "reversed, inside", rect(20, 20, 30, 30), reversed, false, false },
        { "reversed, crossing", rect(20, 0, 30, 60), reversed, true, false },
    });

    // A box turned by 45 degrees: the two edges meeting at the lowest corner tie at the
    // centre column and the earlier one is the reference, which alone counts as inside.
    const Box4 diamond = { { 30, 10 }, { 50, 30 }, { 30, 50 }, { 10, 30 } };
    check({
        { "diamond inside", { { 28, 28 }, { 32, 28 }, { 32, 32 }, { 28, 32 } }, diamond, true, true },
        { "corner on the reference edge", { { 30, 36 }, { 34, 36 }, { 40, 40 }, { 30, 40 } }, diamond, true, true },
        { "corner on the other tied edge", { { 20, 36 }, { 30, 36 }, { 30, 40 }, { 20, 40 } }, diamond, true, false },
        { "outside the diamond", { { 45, 40 }, { 50, 40 }, { 50, 45 }, { 45, 45 } }, diamond, false, false },
    });
}

// Boxes whose whole-pixel corners leave an edge exactly vertical or horizontal where the
// slope test would divide by zero: decided by the exact half-plane test.
TEST(StackGuard, NearlyUprightBoxesWithoutSlope)
{
    // Left side slanted, right side vertical: the slanted side is the reference edge and
    // the vertical right side lies opposite it.
    const Box4 verticalOpposite = { { 0, 0 }, { 100, 0 }, { 100, 50 }, { 1, 50 } };
    // Top and bottom exactly horizontal, both sides slanted by one pixel.
    const Box4 horizontalSides = { { 0, 0 }, { 100, 0 }, { 101, 50 }, { 1, 50 } };
    check({
        { "inside, vertical opposite", rect(40, 20, 60, 30), verticalOpposite, true, true },
        { "right of it", rect(120, 20, 140, 30), verticalOpposite, false, false },
        { "across its right side", rect(90, 20, 110, 30), verticalOpposite, true, false },
        { "on its right side", rect(80, 20, 100, 30), verticalOpposite, true, false },
        { "inside, horizontal sides", rect(40, 20, 60, 30), horizontalSides, true, true },
        { "above it", rect(40, -20, 60, -5), horizontalSides, false, false },
        { "across its top", rect(40, -5, 60, 10), horizontalSides, true, false },
        { "on its top", rect(40, 0, 60, 10), horizontalSides, true, false },
        { "across its bottom", rect(40, 45, 60, 60), horizontalSides, true, false },
    });

    // Every edge vertical (no area): only coinciding corners pass.
    const Box4 flat = { { 5, 0 }, { 5, 10 }, { 5, 20 }, { 5, 30 } };
    EXPECT_FALSE(stack_guard(rect(1, 1, 3, 3), flat, true));
    EXPECT_TRUE(stack_guard(flat, flat, true));
}

TEST(StackGuard, EnclosingBoxIsFoundOnlyBothWays)
{
    const Box4 outer = rect(0, 0, 100, 100);
    const Box4 inner = rect(30, 30, 60, 60);
    EXPECT_FALSE(stack_guard(outer, inner, false));
    EXPECT_TRUE(stack_guard(inner, outer, false));
    EXPECT_TRUE(overlap_either_way(outer, inner));
    EXPECT_TRUE(overlap_either_way(inner, outer));
    EXPECT_FALSE(overlap_either_way(outer, rect(200, 0, 300, 100)));
}

TEST(StackGuard, RefusesSetsWithoutFourCorners)
{
    const Box4 three = { { 0, 0 }, { 1, 0 }, { 1, 1 } };
    EXPECT_THROW((void)stack_guard(three, rect(0, 0, 5, 5), false), std::invalid_argument);
    EXPECT_THROW((void)stack_guard(rect(0, 0, 5, 5), three, true), std::invalid_argument);
}

// Turned boxes placed as indicators are (whole-pixel corners from the box geometry),
// compared with shapely away from exact boundaries.
TEST(StackGuard, AgreesWithShapelyOnRandomTurnedBoxes)
{
    namespace fp = Pexandro::frame_probe;
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * unit(rng); };
    const auto randomAngle = [&]() {
        switch (rng() % 3) {
        case 0:
            return uniform(-0.03, 0.03); // nearly upright: truncation leaves exact verticals
        case 1:
            return (static_cast<int>(rng() % 4) - 1) * std::numbers::pi / 2 + uniform(-0.01, 0.01);
        default:
            return uniform(-std::numbers::pi, std::numbers::pi);
        }
    };
    const auto turnedBox = [&](fp::Vec2 origin, double minSide, double maxSide) {
        const double bx = uniform(-60, 20), by = uniform(-60, 20);
        const double w = uniform(minSide, maxSide), h = uniform(minSide, maxSide);
        const std::vector<fp::Vec2> offsets = { { bx, by }, { bx + w, by }, { bx + w, by + h }, { bx, by + h } };
        const fp::PointBox placed = fp::point_box(offsets, origin, randomAngle());
        return Box4(placed.points.begin(), placed.points.end());
    };

    std::vector<std::pair<Box4, Box4>> pairs;
    for (int i = 0; i < 4000; ++i) {
        const fp::Vec2 o = { uniform(200, 300), uniform(200, 300) };
        const fp::Vec2 near = { o[0] + uniform(-90, 90), o[1] + uniform(-90, 90) };
        const fp::Vec2 close = { o[0] + uniform(-20, 20), o[1] + uniform(-20, 20) };
        switch (i % 3) {
        case 0:
            pairs.emplace_back(turnedBox(o, 15, 120), turnedBox(near, 15, 120));
            break;
        case 1: // a small box near a big one, so that containment is common
            pairs.emplace_back(turnedBox(close, 8, 30), turnedBox(o, 90, 160));
            break;
        default: // and the other way round
            pairs.emplace_back(turnedBox(o, 90, 160), turnedBox(close, 8, 30));
            break;
        }
    }

    Json input = Json::array();
    for (const auto& [a, b] : pairs)
        input.push_back({ a, b });
    const std::string script = R"(
import json, sys
from shapely.geometry import Point, Polygon
MARGIN = 2.0
for a, b in json.loads(sys.stdin.read()):
    pa, pb = Polygon(a), Polygon(b)
    usable = (pa.is_valid and pb.is_valid and pa.exterior.is_ccw and pb.exterior.is_ccw
              and all(pb.exterior.distance(Point(p)) > MARGIN for p in a)
              and all(pa.exterior.distance(Point(p)) > MARGIN for p in b))
    print(json.dumps([usable, pa.intersects(pb), pb.contains(pa), pa.contains(pb)]))
)";
    const auto r = testsupport::runPython(script, {}, Pexandro::pyjson::dumps(input));
    ASSERT_EQ(r.exitCode, 0) << r.err;

    std::istringstream lines(r.out);
    std::size_t used = 0, overlapping = 0, contained = 0, enclosing = 0, oneWayMisses = 0;
    for (const auto& [a, b] : pairs) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        const Json o = Json::parse(line);
        if (!o[0].get<bool>())
            continue;
        ++used;
        const bool intersects = o[1].get<bool>();
        const bool aWithinB = o[2].get<bool>();
        const bool aEnclosesB = o[3].get<bool>();
        overlapping += intersects;
        contained += aWithinB;
        enclosing += aEnclosesB;
        const std::string where = Pexandro::pyjson::dumps(Json { a, b });
        EXPECT_EQ(stack_guard(a, b, true), aWithinB) << where;
        // One way, an enclosing first box is not found, nor a crossing whose y must equal
        // a horizontal edge of the first box exactly; asked both ways, every overlap is.
        const bool oneWay = stack_guard(a, b, false);
        EXPECT_TRUE(!oneWay || intersects) << where;
        if (aEnclosesB) {
            EXPECT_FALSE(oneWay) << where;
        }
        oneWayMisses += intersects && !aEnclosesB && !oneWay;
        EXPECT_EQ(overlap_either_way(a, b), intersects) << where;
    }
    // The sample must exercise every outcome.
    EXPECT_GT(used, 1500u);
    EXPECT_GT(overlapping, 300u);
    EXPECT_GT(used - overlapping, 300u);
    EXPECT_GT(contained, 200u);
    EXPECT_GT(enclosing, 200u);
    EXPECT_LT(oneWayMisses, overlapping / 10);
}
