/*
 * Computes the layers of a small convolutional network on dense row-major arrays. Dense,
 * convolution and pooling check their shapes first, then allocate the result and fill it through
 * flat, unchecked offsets, so those checks are what keeps the loops inside the arrays. The
 * activations work element by element and are separate steps. Two tables at the end let a caller
 * find an operation and its argument names by layer type.
 */
#include "Pexandro/learners/tensorvane/tensorvane.h"

#include <cmath>
#include <limits>
#include <string>

namespace Pexandro::tensorvane {

namespace {

// Multiplies the axes; a shape without axes counts as one element.
std::size_t elementCount(const std::vector<std::size_t>& shape)
{
    std::size_t n = 1;
    for (const std::size_t d : shape) {
        // Dividing the limit finds an overflow before the product can wrap, and the test for 0
        // avoids dividing by an empty axis.
        if (d != 0 && n > std::numeric_limits<std::size_t>::max() / d)
            throw ShapeError("tensorvane: array too large");
        n *= d;
    }
    // Checked at the end: an axis of 0 makes any other axis harmless.
    if (n > kMaxTensorElements)
        throw ShapeError("tensorvane: array too large");
    return n;
}

// Written like a Python tuple: one axis gives "(3,)", two give "(3, 4)".
std::string shapeText(const Tensor& t)
{
    std::string text = "(";
    for (std::size_t i = 0; i < t.rank(); ++i)
        text += (i ? ", " : "") + std::to_string(t.shape()[i]);
    return text + (t.rank() == 1 ? ",)" : ")");
}

void requireRank(const Tensor& t, std::size_t rank, const char* what)
{
    if (t.rank() != rank)
        throw ShapeError(
            std::string("tensorvane: ") + what + " needs " + std::to_string(rank) + " axes, got shape " + shapeText(t));
}

// Floor division toward minus infinity.
long long floorDiv(long long a, long long b)
{
    // C++ division rounds toward 0, so a negative inexact quotient needs one less: -1 / 2 gives 0,
    // corrected to -1. With that, convolP turns 4 rows under a 5-row kernel at stride 2 into an
    // empty output rather than one window that leaves the input.
    const long long q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

template <class F> Tensor mapElements(const Tensor& X, F f)
{
    Tensor result(X.shape());
    for (std::size_t i = 0; i < X.size(); ++i)
        result[i] = f(X[i]);
    return result;
}

// cnn_funcs_args holds spans onto these arrays, so they must live as long as the program.
constexpr std::string_view kConvArgs[] = { "K", "B", "stride" };
constexpr std::string_view kPoolArgs[] = { "pool_size" };

} // namespace

// The shape is one axis of 0, not an empty shape, which would stand for one element while no value
// is stored.
Tensor::Tensor()
    : m_shape { 0 }
{
}

// m_shape is declared before m_values and so is already filled when its elements are counted; a
// too large shape throws before the values are allocated.
Tensor::Tensor(std::vector<std::size_t> shape)
    : m_shape(std::move(shape))
    , m_values(elementCount(m_shape), 0.0)
{
}

Tensor::Tensor(std::vector<std::size_t> shape, std::vector<double> values)
    : m_shape(std::move(shape))
    , m_values(std::move(values))
{
    if (m_values.size() != elementCount(m_shape))
        throw ShapeError(
            "tensorvane: " + std::to_string(m_values.size()) + " values do not fill shape " + shapeText(*this));
}

std::size_t Tensor::flatIndex(std::initializer_list<std::size_t> index) const
{
    // Also keeps m_shape[axis] below within bounds.
    if (index.size() != m_shape.size())
        throw std::out_of_range("tensorvane: index with the wrong number of axes");
    std::size_t flat = 0;
    std::size_t axis = 0;
    for (const std::size_t i : index) {
        if (i >= m_shape[axis])
            throw std::out_of_range("tensorvane: index out of range");
        // Each step scales the position so far by the next axis: in shape (2, 3, 4) the index {1,
        // 2, 3} runs 1, then 1 * 3 + 2 = 5, then 5 * 4 + 3 = 23, the last of 24 elements.
        flat = flat * m_shape[axis] + i;
        ++axis;
    }
    return flat;
}

double& Tensor::at(std::initializer_list<std::size_t> index)
{
    return m_values[flatIndex(index)];
}

double Tensor::at(std::initializer_list<std::size_t> index) const
{
    return m_values[flatIndex(index)];
}

Tensor flatten(const Tensor& X)
{
    return Tensor({ X.size() }, X.values());
}

Tensor denseP(const Tensor& X, const Tensor& K, const Tensor& B)
{
    requireRank(X, 1, "the dense input");
    requireRank(K, 2, "the dense kernel");
    requireRank(B, 1, "the dense bias");
    const std::size_t n = K.shape()[0];
    const std::size_t m = K.shape()[1];
    if (X.size() != n || B.size() != m)
        throw ShapeError("tensorvane: dense shapes do not fit: input " + shapeText(X) + ", kernel " + shapeText(K)
            + ", bias " + shapeText(B));

    Tensor result({ m });
    // Each output reads one column of K, m elements apart. With K = [[1, 2], [3, 4]], X = [10, 20]
    // and B = [1, 1] the results are 10 + 60 + 1 = 71 and 20 + 80 + 1 = 101.
    for (std::size_t o = 0; o < m; ++o) {
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            sum += K[i * m + o] * X[i];
        result[o] = sum + B[o];
    }
    return result;
}

Tensor relu(const Tensor& X)
{
    // The product is not the same as a maximum with 0: minus infinity times 0 gives NaN.
    return mapElements(X, [](double x) { return x * (x > 0.0 ? 1.0 : 0.0); });
}

Tensor sigmoid(const Tensor& X)
{
    // For a strongly negative x the exponential overflows to infinity and the result is 0, not
    // NaN.
    return mapElements(X, [](double x) { return 1.0 / (1.0 + std::exp(-x)); });
}

Tensor convolP(const Tensor& X, const Tensor& K, const Tensor& B, int stride)
{
    requireRank(X, 3, "the convolution input");
    requireRank(K, 4, "the convolution kernel");
    requireRank(B, 1, "the convolution bias");
    if (stride < 1)
        throw ShapeError("tensorvane: the stride must be at least 1");
    const std::size_t NXx = X.shape()[0], NXy = X.shape()[1], NXz = X.shape()[2];
    const std::size_t NWx = K.shape()[0], NWy = K.shape()[1], NWz = K.shape()[2], NWf = K.shape()[3];
    if (NWz != NXz)
        throw ShapeError("tensorvane: kernel " + shapeText(K) + " does not fit the channels of input " + shapeText(X));
    // A longer bias is accepted and its extra values are ignored, unlike in denseP.
    if (B.size() < NWf)
        throw ShapeError("tensorvane: bias " + shapeText(B) + " is shorter than the filter count");

    // Signed, because the kernel may have more rows than the input. 9 rows, a 3-row kernel and
    // stride 2 give 6 / 2 + 1 = 4.
    const long long dim
        = floorDiv(static_cast<long long>(NXx) - static_cast<long long>(NWx), static_cast<long long>(stride)) + 1;
    if (dim < 0)
        throw ShapeError("tensorvane: input " + shapeText(X) + " is too small for kernel " + shapeText(K));
    const std::size_t dim_strided = static_cast<std::size_t>(dim);
    const std::size_t step = static_cast<std::size_t>(stride);
    // The side comes from the rows alone, so the columns need their own check: 4 windows of 3
    // columns at stride 2 need 9. Further columns are ignored. The test for 0 keeps the unsigned
    // subtraction from wrapping.
    if (dim_strided > 0 && (dim_strided - 1) * step + NWy > NXy)
        throw ShapeError(
            "tensorvane: input " + shapeText(X) + " is too narrow for the windows of kernel " + shapeText(K));

    // Multiplied as doubles because the integer product could wrap and slip under the limit.
    if (static_cast<double>(dim_strided) * static_cast<double>(dim_strided) * static_cast<double>(NWf)
            * static_cast<double>(NWx) * static_cast<double>(NWy) * static_cast<double>(NWz)
        > kMaxConvolutionProducts)
        throw ShapeError(
            "tensorvane: kernel " + shapeText(K) + " on input " + shapeText(X) + " is more work than any network");

    Tensor C({ dim_strided, dim_strided, NWf });
    for (std::size_t k = 0; k < NWf; ++k) {
        for (std::size_t i = 0; i < dim_strided; ++i) {
            for (std::size_t j = 0; j < dim_strided; ++j) {
                double sum = 0.0;
                for (std::size_t u = 0; u < NWx; ++u) {
                    for (std::size_t v = 0; v < NWy; ++v) {
                        const std::size_t xBase = ((i * step + u) * NXy + (j * step + v)) * NXz;
                        // Filters are the last kernel axis, so one filter's channels lie NWf
                        // apart. In a 3 x 3 x 2 x 8 kernel, u = 1, v = 2, k = 5 starts at (5 * 2)
                        // * 8 + 5 = 85, with the next channel at 93.
                        const std::size_t kBase = ((u * NWy + v) * NWz) * NWf + k;
                        for (std::size_t c = 0; c < NWz; ++c)
                            sum += X[xBase + c] * K[kBase + c * NWf];
                    }
                }
                C[(i * dim_strided + j) * NWf + k] = sum + B[k];
            }
        }
    }
    return C;
}

Tensor poolP(const Tensor& X, int pool_size)
{
    requireRank(X, 3, "the pooling input");
    if (pool_size < 1)
        throw ShapeError("tensorvane: the pool size must be at least 1");
    const std::size_t NXx = X.shape()[0], NXy = X.shape()[1], NXz = X.shape()[2];
    const std::size_t p = static_cast<std::size_t>(pool_size);
    // Leftover rows are dropped: 7 rows with a pool size of 2 give 3 outputs. The rows therefore
    // always suffice, and only the columns need the check below.
    const std::size_t out_shape = NXx / p;
    if (out_shape * p > NXy)
        throw ShapeError(
            "tensorvane: input " + shapeText(X) + " is too narrow for pooling windows of " + std::to_string(p));

    Tensor Pooled({ out_shape, out_shape, NXz });
    for (std::size_t k = 0; k < NXz; ++k) {
        for (std::size_t i = 0; i < out_shape; ++i) {
            for (std::size_t j = 0; j < out_shape; ++j) {
                // Starting from the window's first element rather than 0 keeps windows of negative
                // values right.
                double best = X[((i * p) * NXy + j * p) * NXz + k];
                for (std::size_t r = i * p; r < (i + 1) * p; ++r) {
                    for (std::size_t c = j * p; c < (j + 1) * p; ++c) {
                        // Once best is NaN no number replaces it, since a comparison with NaN is
                        // false.
                        const double v = X[(r * NXy + c) * NXz + k];
                        // A NaN anywhere in the window is the window's maximum.
                        if (v > best || std::isnan(v))
                            best = v;
                    }
                }
                Pooled[(i * out_shape + j) * NXz + k] = best;
            }
        }
    }
    return Pooled;
}

// The signatures differ, so a caller must pick the variant's alternative before it can call the
// function.
const std::array<std::pair<std::string_view, Operation>, 6> cnn_functions = { {
    { "CONV2D", &convolP },
    { "MAXPOOL", &poolP },
    { "FLATTEN", &flatten },
    { "DENSE", &denseP },
    { "RELU", &relu },
    { "SIGMOID", &sigmoid },
} };

// Names follow the parameter order after X. FLATTEN has no entry, so a lookup must allow for a
// miss.
const std::array<std::pair<std::string_view, std::span<const std::string_view>>, 5> cnn_funcs_args = { {
    { "CONV2D", kConvArgs },
    { "MAXPOOL", kPoolArgs },
    { "DENSE", {} },
    { "RELU", {} },
    { "SIGMOID", {} },
} };

} // namespace Pexandro::tensorvane
