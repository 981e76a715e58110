/*
 * Tests the tensor operations of a small convolutional network in two ways. One test feeds random
 * tensors to the C++ functions and to a numpy script and compares shapes and values; its C++
 * results are computed first and kept in Job records, while the inputs travel as raw files listed
 * in jobs.json. The other tests use small tensors with results worked out by hand, and cover which
 * cells are read, which shapes are refused, the size bounds and the tables that map layer names to
 * operations.
 */
#include "Pexandro/learners/tensorvane/tensorvane.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>

using namespace Pexandro::tensorvane;

namespace {

// Marks cells that an operation must not read: one NaN in a sum makes the whole sum NaN, so a
// stray read shows up in the result.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The generator is taken by reference, so each tensor continues the same sequence and no two are
// filled with the same numbers by a restart.
Tensor randomTensor(std::vector<std::size_t> shape, std::mt19937& rng)
{
    Tensor t(std::move(shape));
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (std::size_t i = 0; i < t.size(); ++i)
        t[i] = d(rng);
    return t;
}

// Counting values 1, 2, 3, ... in row-major order.
Tensor iota(std::vector<std::size_t> shape)
{
    Tensor t(std::move(shape));
    for (std::size_t i = 0; i < t.size(); ++i)
        t[i] = static_cast<double>(i + 1);
    return t;
}

// Writes the shape without spaces for jobs.json. The shapes printed by the script have a space
// after each comma, so this text cannot be compared with them.
std::string shapeText(const std::vector<std::size_t>& shape)
{
    std::string s = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        s += (i ? "," : "") + std::to_string(shape[i]);
    return s + "]";
}

bool anyNaN(const Tensor& t)
{
    for (const double v : t.values())
        if (std::isnan(v))
            return true;
    return false;
}

// The operations written independently with numpy, run on the same tensors.
const char* const kNumpyReference = R"(
import json, sys
import numpy as np

def convolP(X, K, B, stride):
    NXx, NXy, NXz = X.shape
    NWx, NWy, NWz, NWf = K.shape
    dim = (NXx - NWx) // stride + 1
    C = np.zeros((dim, dim, NWf))
    for k in range(NWf):
        for i in range(dim):
            for j in range(dim):
                region = X[i * stride:i * stride + NWx, j * stride:j * stride + NWy, :]
                C[i, j, k] = np.sum(region * K[:, :, :, k]) + B[k]
    return C

def poolP(X, p):
    NXx, NXy, NXz = X.shape
    out = NXx // p
    P = np.zeros((out, out, NXz))
    for k in range(NXz):
        for i in range(out):
            for j in range(out):
                P[i, j, k] = np.max(X[i * p:(i + 1) * p, j * p:(j + 1) * p, k])
    return P

def denseP(X, K, B):
    return np.dot(K.T, X) + B

def relu(X):
    return X * (X > 0)

def sigmoid(X):
    return 1 / (1 + np.exp(-X))

def flatten(X):
    return X.flatten()

def network(X, K1, B1, K2, B2, K3, B3, K4, B4):
    h = poolP(relu(convolP(X, K1, B1, 1)), 2)
    h = poolP(relu(convolP(h, K2, B2, 3)), 2)
    h = relu(denseP(flatten(h), K3, B3))
    return sigmoid(denseP(h, K4, B4))

folder = sys.argv[1]
for n, job in enumerate(json.load(open(folder + "/jobs.json"))):
    args = [np.fromfile("%s/in_%d_%d.bin" % (folder, n, i), dtype="<f8").reshape(shape)
            for i, shape in enumerate(job["shapes"])]
    result = globals()[job["op"]](*args, *job["ints"])
    result.astype("<f8").tofile("%s/out_%d.bin" % (folder, n))
    print(json.dumps(list(result.shape)))
)";

// One call to be repeated in Python. The script looks op up among its own functions and passes the
// inputs in order, followed by the ints, so op and the order must match a function there.
struct Job {
    std::string op;
    std::vector<Tensor> inputs;
    std::vector<int> ints;
    Tensor mine;
};

} // namespace

TEST(Tensorvane, MatchesNumpyReferenceOnRandomTensors)
{
    std::mt19937 rng(424242);
    // C++ leaves open in which order the arguments of one call are evaluated, so the numbers may
    // differ between compilers. The comparison holds anyway, because the script reads the very
    // same tensors.
    const auto r = [&](std::vector<std::size_t> s) { return randomTensor(std::move(s), rng); };
    std::vector<Job> jobs;
    const auto conv = [&](Tensor X, Tensor K, Tensor B, int stride) {
        // The result has to be computed before the inputs are moved into the job; afterwards X, K
        // and B no longer hold their values.
        Tensor mine = convolP(X, K, B, stride);
        jobs.push_back({ "convolP", { std::move(X), std::move(K), std::move(B) }, { stride }, std::move(mine) });
    };
    // (15 - 5) / 3 + 1 = 4 windows each way, so the result is 4 x 4 x 3.
    conv(r({ 15, 15, 2 }), r({ 5, 5, 2, 3 }), r({ 3 }), 3);
    conv(r({ 105, 105, 1 }), r({ 3, 3, 1, 4 }), r({ 4 }), 1);
    // The size comes from the rows: (9 - 3) / 2 + 1 = 4. The last window ends at column 8, and
    // columns 9 to 11 stay unused.
    conv(r({ 9, 12, 2 }), r({ 3, 3, 2, 2 }), r({ 2 }), 2); // more columns than rows
    conv(r({ 7, 7, 3 }), r({ 7, 7, 3, 2 }), r({ 2 }), 1); // one window
    // Rows give (20 - 4) / 2 + 1 = 9 windows. With a kernel 2 wide, the last one covers columns 16
    // and 17.
    conv(r({ 20, 20, 3 }), r({ 4, 2, 3, 5 }), r({ 5 }), 2); // a kernel that is not square
    const auto pool = [&](Tensor X, int p) {
        Tensor mine = poolP(X, p);
        jobs.push_back({ "poolP", { std::move(X) }, { p }, std::move(mine) });
    };
    // 103 / 2 is 51 with one row and one column left over, so this also compares how the remainder
    // is dropped.
    pool(r({ 103, 103, 3 }), 2);
    pool(r({ 10, 13, 2 }), 3);
    pool(r({ 6, 6, 4 }), 1);
    const auto unary = [&](const char* op, Tensor (*f)(const Tensor&), Tensor X) {
        Tensor mine = f(X);
        jobs.push_back({ op, { std::move(X) }, {}, std::move(mine) });
    };
    unary("relu", relu, r({ 4, 5, 6 }));
    unary("sigmoid", sigmoid, r({ 3, 7 }));
    unary("flatten", flatten, r({ 3, 4, 5 }));
    {
        // K has one row per input and one column per output, so 40 inputs and 7 filters give 7
        // values.
        Tensor X = r({ 40 }), K = r({ 40, 7 }), B = r({ 7 });
        Tensor mine = denseP(X, K, B);
        jobs.push_back({ "denseP", { X, K, B }, {}, std::move(mine) });
    }
    {
        // The detector's chain of layers on a 105 x 105 candidate.
        std::vector<Tensor> in = { r({ 105, 105, 1 }), r({ 3, 3, 1, 4 }), r({ 4 }), r({ 3, 3, 4, 8 }), r({ 8 }),
            r({ 512, 16 }), r({ 16 }), r({ 16, 1 }), r({ 1 }) };
        // Sizes along the chain: 105 becomes 103 after the first convolution and 51 after pooling,
        // then (51 - 3) / 3 + 1 = 17, then 8. Flattened, 8 x 8 x 8 = 512 values, which is the row
        // count of the first dense kernel.
        Tensor h = poolP(relu(convolP(in[0], in[1], in[2], 1)), 2);
        h = poolP(relu(convolP(h, in[3], in[4], 3)), 2);
        ASSERT_EQ(h.shape(), (std::vector<std::size_t> { 8, 8, 8 }));
        h = relu(denseP(flatten(h), in[5], in[6]));
        Tensor mine = sigmoid(denseP(h, in[7], in[8]));
        jobs.push_back({ "network", std::move(in), {}, std::move(mine) });
    }

    testsupport::TempDir dir;
    std::string jobsJson = "[";
    for (std::size_t n = 0; n < jobs.size(); ++n) {
        std::string shapes = "[";
        for (std::size_t i = 0; i < jobs[n].inputs.size(); ++i) {
            const Tensor& t = jobs[n].inputs[i];
            // The doubles are written as they lie in memory. The script reads them as
            // little-endian in row-major order, so the host must store them that way too.
            testsupport::writeFile(dir / ("in_" + std::to_string(n) + "_" + std::to_string(i) + ".bin"),
                std::string(reinterpret_cast<const char*>(t.data()), t.size() * sizeof(double)));
            shapes += (i ? "," : "") + shapeText(t.shape());
        }
        std::string ints = "[";
        for (std::size_t i = 0; i < jobs[n].ints.size(); ++i)
            ints += (i ? "," : "") + std::to_string(jobs[n].ints[i]);
        jobsJson += std::string(n ? "," : "") + "{\"op\":\"" + jobs[n].op + "\",\"shapes\":" + shapes
            + "],\"ints\":" + ints + "]}";
    }
    testsupport::writeFile(dir / "jobs.json", jobsJson + "]");

    const auto result = testsupport::runPython(kNumpyReference, { dir.path().string() });
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::istringstream lines(result.out);
    // The script prints one shape line per job in the order of jobs.json, so the nth line belongs
    // to the nth job.
    for (std::size_t n = 0; n < jobs.size(); ++n) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        const Tensor& mine = jobs[n].mine;
        // Built with a space after each comma because that is how Python's json.dumps writes a
        // list.
        std::string expectedShape = "[";
        for (std::size_t i = 0; i < mine.rank(); ++i)
            expectedShape += (i ? ", " : "") + std::to_string(mine.shape()[i]);
        EXPECT_EQ(line, expectedShape + "]") << "job " << n << " " << jobs[n].op;
        const std::string bytes = testsupport::readFile(dir / ("out_" + std::to_string(n) + ".bin"));
        // This must stop the test on a mismatch, since the loop below reads as many doubles from
        // the bytes as the C++ result has.
        ASSERT_EQ(bytes.size(), mine.size() * sizeof(double)) << jobs[n].op;
        const auto* theirs = reinterpret_cast<const double*>(bytes.data());
        // Deviations are counted so that a broken operation gives one failure and not thousands.
        // The tolerance is 1e-12 absolute up to magnitude 1 and relative above it, and the negated
        // comparison counts a NaN as bad.
        std::size_t bad = 0;
        for (std::size_t i = 0; i < mine.size(); ++i)
            if (!(std::abs(mine[i] - theirs[i]) <= 1e-12 * std::max(1.0, std::abs(theirs[i]))))
                ++bad;
        EXPECT_EQ(bad, 0u) << "job " << n << " " << jobs[n].op;
    }
}

TEST(ConvolP, OutputSizesAndWindows)
{
    // One window: each filter's full-window sum plus its bias.
    {
        const Tensor X = iota({ 2, 2, 1 });
        // The filter is the last axis, so its values alternate: filter 0 gets 1, 1, 1, 1 and
        // filter 1 gets 0, 0, 0, 10. Over the inputs 1 to 4 that makes 10 + 0.5 and 40 - 1.
        const Tensor K({ 2, 2, 1, 2 }, { 1, 0, 1, 0, 1, 0, 1, 10 });
        const Tensor B({ 2 }, { 0.5, -1 });
        const Tensor C = convolP(X, K, B, 1);
        ASSERT_EQ(C.shape(), (std::vector<std::size_t> { 1, 1, 2 }));
        EXPECT_EQ(C.at({ 0, 0, 0 }), 1 + 2 + 3 + 4 + 0.5);
        EXPECT_EQ(C.at({ 0, 0, 1 }), 4 * 10 - 1.0);
    }
    // 15 rows, kernel 5, stride 3: windows at rows 0, 3, 6, 9; row 14 is never read.
    {
        Tensor X = iota({ 15, 15, 1 });
        for (std::size_t c = 0; c < 15; ++c) {
            X.at({ 14, c, 0 }) = kNaN;
            X.at({ c, 14, 0 }) = kNaN;
        }
        // A kernel of ones turns each output into the plain sum of its window. A Tensor built from
        // a shape alone holds zeros, so the bias adds nothing.
        const Tensor C = convolP(X, Tensor({ 5, 5, 1, 1 }, std::vector<double>(25, 1.0)), Tensor({ 1 }), 3);
        ASSERT_EQ(C.shape(), (std::vector<std::size_t> { 4, 4, 1 }));
        EXPECT_FALSE(anyNaN(C));
        // Output (3, 1) starts at row 3 * 3 = 9 and column 1 * 3 = 3. All values are whole
        // numbers, 4275 in total, so the sum can be compared exactly.
        double window = 0; // rows 9..13, columns 3..7
        for (std::size_t u = 9; u < 14; ++u)
            for (std::size_t v = 3; v < 8; ++v)
                window += X.at({ u, v, 0 });
        EXPECT_EQ(C.at({ 3, 1, 0 }), window);
    }
    // Stride 1 on 105 rows: 106 - k.
    for (const std::size_t k : { 1u, 3u, 5u, 105u }) {
        const Tensor C = convolP(Tensor({ 105, 105, 1 }), Tensor({ k, k, 1, 2 }), Tensor({ 2 }), 1);
        EXPECT_EQ(C.shape(), (std::vector<std::size_t> { 106 - k, 106 - k, 2 })) << k;
    }
    // More columns than rows: the result is square and the far columns are not read.
    {
        // Four rows and a kernel of 2 give 3 windows each way, which reach only column 3 of the 9.
        Tensor X = iota({ 4, 9, 1 });
        for (std::size_t r = 0; r < 4; ++r)
            X.at({ r, 8, 0 }) = kNaN;
        const Tensor C = convolP(X, Tensor({ 2, 2, 1, 1 }, { 1, 1, 1, 1 }), Tensor({ 1 }), 1);
        EXPECT_EQ(C.shape(), (std::vector<std::size_t> { 3, 3, 1 }));
        EXPECT_FALSE(anyNaN(C));
    }
    // An input up to one stride smaller than the kernel gives an empty result.
    for (const std::size_t rows : { 3u, 4u }) {
        // The division has to round down as Python's does. For 4 rows, (4 - 5) / 2 rounds down to
        // -1 and the size is 0; C++ integer division would cut it to 0 and give a size of 1.
        const Tensor C = convolP(Tensor({ rows, rows, 1 }), Tensor({ 5, 5, 1, 3 }), Tensor({ 3 }), 2);
        EXPECT_EQ(C.shape(), (std::vector<std::size_t> { 0, 0, 3 })) << rows;
        EXPECT_EQ(C.size(), 0u);
    }
}

TEST(PoolP, SizesMaximaAndIgnoredRows)
{
    std::mt19937 rng(5);
    Tensor X = randomTensor({ 103, 103, 2 }, rng);
    // With a pool of 2 the 103 rows and columns make 51 blocks, which end at index 101. The huge
    // values at index 102 would win any maximum they entered.
    for (std::size_t i = 0; i < 103; ++i)
        for (std::size_t k = 0; k < 2; ++k) {
            X.at({ 102, i, k }) = 1e9;
            X.at({ i, 102, k }) = 1e9;
        }
    const Tensor P = poolP(X, 2);
    ASSERT_EQ(P.shape(), (std::vector<std::size_t> { 51, 51, 2 }));
    double largest = -1;
    for (const double v : P.values())
        largest = std::max(largest, v);
    EXPECT_LE(largest, 1.0); // row 102 and column 102 were not read
    // Block (50, 7) covers rows 100 and 101 and columns 14 and 15, the last row of blocks next to
    // the ignored row.
    EXPECT_EQ(P.at({ 50, 7, 1 }),
        std::max({ X.at({ 100, 14, 1 }), X.at({ 100, 15, 1 }), X.at({ 101, 14, 1 }), X.at({ 101, 15, 1 }) }));

    // Channels are pooled on their own.
    const Tensor Q = poolP(Tensor({ 2, 2, 2 }, { 1, -8, 5, -3, 2, -9, 4, -7 }), 2);
    // The channels alternate in memory: channel 0 holds 1, 5, 2, 4 and channel 1 holds -8, -3, -9,
    // -7. The answer -3 also shows that the maximum does not start from 0.
    EXPECT_EQ(Q.values(), (std::vector<double> { 5, -3 }));

    // A pool larger than the input gives 2 / 3 = 0 blocks, an empty result and not an error.
    EXPECT_EQ(poolP(Tensor({ 2, 2, 3 }), 3).shape(), (std::vector<std::size_t> { 0, 0, 3 }));
    const Tensor same = iota({ 4, 4, 2 });
    EXPECT_EQ(poolP(same, 1).values(), same.values());
    // A NaN in the block must come through, as with numpy's max. A plain greater-than comparison
    // could lose it, depending on its position.
    EXPECT_TRUE(std::isnan(poolP(Tensor({ 2, 2, 1 }, { 1, kNaN, 3, 2 }), 2)[0]));
}

TEST(Activations, ReluSigmoidFlattenDense)
{
    const Tensor r = relu(Tensor({ 4 }, { -3.0, 0.0, 2.5, kNaN }));
    // 0.0 and -0.0 compare equal, so the sign needs its own check below.
    EXPECT_EQ(r[0], 0.0);
    EXPECT_TRUE(std::signbit(r[0])); // a product, not a maximum: -0.0
    EXPECT_EQ(r[1], 0.0);
    EXPECT_FALSE(std::signbit(r[1]));
    EXPECT_EQ(r[2], 2.5);
    EXPECT_TRUE(std::isnan(r[3]));

    // At -1000 the exponential overflows to infinity and 1 / (1 + inf) is exactly 0; at 1000 it
    // underflows to 0 and the result is exactly 1. Neither end may yield NaN.
    const Tensor s = sigmoid(Tensor({ 3 }, { 0.0, -1000.0, 1000.0 }));
    EXPECT_EQ(s[0], 0.5);
    EXPECT_EQ(s[1], 0.0);
    EXPECT_EQ(s[2], 1.0);

    const Tensor f = flatten(iota({ 2, 2, 2 }));
    EXPECT_EQ(f.shape(), (std::vector<std::size_t> { 8 }));
    EXPECT_EQ(f.values(), (std::vector<double> { 1, 2, 3, 4, 5, 6, 7, 8 }));

    // One output: 1 * 0.5 + 2 * -1 + 3 * 2 + 10 = 14.5. These numbers are exact in binary, so no
    // tolerance is needed.
    const Tensor d = denseP(Tensor({ 3 }, { 1, 2, 3 }), Tensor({ 3, 1 }, { 0.5, -1, 2 }), Tensor({ 1 }, { 10 }));
    EXPECT_EQ(d.values(), (std::vector<double> { 0.5 - 2 + 6 + 10 }));
    // Each output uses one column of K: 1*1 + 2*4 = 9, 1*2 + 2*5 = 12 and 1*3 + 2*6 = 15. Swapped
    // axes would not fit the two inputs.
    const Tensor d2 = denseP(Tensor({ 2 }, { 1, 2 }), Tensor({ 2, 3 }, { 1, 2, 3, 4, 5, 6 }), Tensor({ 3 }));
    EXPECT_EQ(d2.values(), (std::vector<double> { 9, 12, 15 }));
}

TEST(Tensorvane, RefusesShapesInsteadOfBroadcasting)
{
    // These three shapes fit together and give a 4 x 4 x 4 result, so most calls below fail for
    // the one shape or number they replace.
    const Tensor X3 = Tensor({ 6, 6, 2 });
    const Tensor K4 = Tensor({ 3, 3, 2, 4 });
    const Tensor B4 = Tensor({ 4 });
    EXPECT_THROW((void)convolP(Tensor({ 6, 6 }), K4, B4, 1), ShapeError);
    EXPECT_THROW((void)convolP(X3, Tensor({ 3, 3, 2 }), B4, 1), ShapeError);
    EXPECT_THROW((void)convolP(X3, K4, B4, 0), ShapeError);
    EXPECT_THROW((void)convolP(X3, Tensor({ 3, 3, 1, 4 }), B4, 1), ShapeError); // channels differ
    EXPECT_THROW((void)convolP(X3, K4, Tensor({ 3 }), 1), ShapeError); // bias too short
    EXPECT_THROW((void)convolP(X3, K4, Tensor({ 4, 1 }), 1), ShapeError);
    // Six rows call for 4 windows each way, and the last would need column 5 where there are only
    // 4 columns.
    EXPECT_THROW((void)convolP(Tensor({ 6, 4, 2 }), K4, B4, 1), ShapeError); // last window past the columns
    // (2 - 5) / 2 rounds down to -2, so the size would be -1. That is refused, while a size of
    // exactly 0 is a valid empty result.
    EXPECT_THROW((void)convolP(Tensor({ 2, 2, 2 }), Tensor({ 5, 5, 2, 4 }), B4, 2), ShapeError); // negative size
    EXPECT_NO_THROW((void)convolP(X3, K4, Tensor({ 6 }), 1)); // a longer bias is fine

    EXPECT_THROW((void)poolP(Tensor({ 6, 6 }), 2), ShapeError);
    EXPECT_THROW((void)poolP(X3, 0), ShapeError);
    // Six rows make 3 blocks each way, which need 6 columns, but there are 3.
    EXPECT_THROW((void)poolP(Tensor({ 6, 3, 1 }), 2), ShapeError);

    // A dense layer wants exactly one bias per output, so for two outputs both 1 and 3 are
    // refused. The convolution is more lenient and accepts extra ones.
    EXPECT_THROW((void)denseP(Tensor({ 3 }), Tensor({ 4, 2 }), Tensor({ 2 })), ShapeError);
    EXPECT_THROW((void)denseP(Tensor({ 4 }), Tensor({ 4, 2 }), Tensor({ 1 })), ShapeError); // would broadcast
    EXPECT_THROW((void)denseP(Tensor({ 4 }), Tensor({ 4, 2 }), Tensor({ 3 })), ShapeError);
    EXPECT_THROW((void)denseP(Tensor({ 4, 1 }), Tensor({ 4, 2 }), Tensor({ 2 })), ShapeError);
    EXPECT_THROW((void)denseP(Tensor({ 4 }), Tensor({ 8 }), Tensor({ 2 })), ShapeError);

    EXPECT_THROW(Tensor({ 2, 3 }, { 1, 2, 3 }), ShapeError);
    EXPECT_THROW((void)iota({ 2, 2 }).at({ 2, 0 }), std::out_of_range);
    // The number of indices has to equal the rank; a short index is refused and does not select a
    // whole row.
    EXPECT_THROW((void)iota({ 2, 2 }).at({ 1 }), std::out_of_range);
}

TEST(Tensorvane, ShapesOfAWeightsFileAreHeldToTheirBounds)
{
    // Arrays: refused before their values are allocated.
    const std::vector<std::vector<std::size_t>> tooLarge
        = { { kMaxTensorElements + 1 }, { 8193, 8192 }, { 1u << 20, 1u << 20 }, { 1u << 31, 1u << 31, 4 } };
    // The last shape multiplies to 2^64, which wraps to 0 in 64 bits. A bound checked only on the
    // finished product would let it pass, so the check has to notice the overflow.
    for (const auto& shape : tooLarge)
        EXPECT_THROW(Tensor { shape }, ShapeError) << shape.size() << " axes, first " << shape[0];
    // The zero axis makes the element count 0 however large the other axis is, so the bound does
    // not apply.
    EXPECT_EQ(Tensor({ 0, std::size_t(1) << 62 }).size(), 0u); // an empty axis holds nothing

    // Layers: an output beyond the array bound, and a convolution of more than 2^32
    // products (2916 windows of 52 x 52 x 32 for each of 20 filters), are refused
    // before they run.
    EXPECT_THROW((void)convolP(Tensor({ 105, 105, 1 }), Tensor({ 1, 1, 1, 8192 }), Tensor({ 8192 }), 1), ShapeError);
    // 2916 * 86528 * 20 is about 5.05 billion products, above 2^32 = 4294967296. The output would
    // hold only 58320 values, so the bound on array size alone would not catch it.
    EXPECT_THROW((void)convolP(Tensor({ 105, 105, 32 }), Tensor({ 52, 52, 32, 20 }), Tensor({ 20 }), 1), ShapeError);
    EXPECT_NO_THROW((void)convolP(Tensor({ 105, 105, 1 }), Tensor({ 3, 3, 1, 8 }), Tensor({ 8 }), 1));
}

TEST(Tensorvane, LayerTables)
{
    const std::vector<std::string_view> types = { "CONV2D", "MAXPOOL", "FLATTEN", "DENSE", "RELU", "SIGMOID" };
    ASSERT_EQ(cnn_functions.size(), types.size());
    for (std::size_t i = 0; i < types.size(); ++i)
        EXPECT_EQ(cnn_functions[i].first, types[i]);
    // std::get throws when the entry holds another kind of operation, so each line checks the
    // signature group as well as the function.
    EXPECT_EQ(std::get<ConvolutionOperation>(cnn_functions[0].second), &convolP);
    EXPECT_EQ(std::get<PoolOperation>(cnn_functions[1].second), &poolP);
    EXPECT_EQ(std::get<UnaryOperation>(cnn_functions[2].second), &flatten);
    EXPECT_EQ(std::get<DenseOperation>(cnn_functions[3].second), &denseP);
    EXPECT_EQ(std::get<UnaryOperation>(cnn_functions[4].second), &relu);
    EXPECT_EQ(std::get<UnaryOperation>(cnn_functions[5].second), &sigmoid);

    // The missing entry shifts the positions: DENSE is at 3 in cnn_functions but at 2 here. The
    // two tables must be matched by name, not by index.
    ASSERT_EQ(cnn_funcs_args.size(), 5u); // FLATTEN has no entry
    EXPECT_EQ(cnn_funcs_args[0].first, "CONV2D");
    EXPECT_EQ(std::vector<std::string_view>(cnn_funcs_args[0].second.begin(), cnn_funcs_args[0].second.end()),
        (std::vector<std::string_view> { "K", "B", "stride" }));
    EXPECT_EQ(cnn_funcs_args[1].first, "MAXPOOL");
    EXPECT_EQ(cnn_funcs_args[1].second.size(), 1u);
    EXPECT_EQ(cnn_funcs_args[1].second[0], "pool_size");
    // These layers are listed with an empty argument list, which is not the same as FLATTEN having
    // no entry.
    for (std::size_t i = 2; i < 5; ++i)
        EXPECT_TRUE(cnn_funcs_args[i].second.empty()) << cnn_funcs_args[i].first;
    EXPECT_EQ(cnn_funcs_args[2].first, "DENSE");
    EXPECT_EQ(cnn_funcs_args[3].first, "RELU");
    EXPECT_EQ(cnn_funcs_args[4].first, "SIGMOID");
}
