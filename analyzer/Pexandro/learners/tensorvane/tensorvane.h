#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// The array operations of the Data Matrix classifier network. Every operation reads
// its arguments, changes none of them and returns a new array; none applies an
// activation by itself.
namespace Pexandro::tensorvane {

// An array whose shape does not fit the operation. Shapes are never broadcast.
class ShapeError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The most elements an array may have (512 MiB of values): the network's largest, the
// first convolution's output, has 84872. Shapes come from the weights file, so a larger
// one is refused (ShapeError) before anything is allocated.
inline constexpr std::size_t kMaxTensorElements = std::size_t(1) << 26;
// The most multiply-adds one convolution may take (some seconds of work); the
// network's take about a million.
inline constexpr double kMaxConvolutionProducts = 4294967296.0; // 2^32

// A dense array of 64-bit floats in row-major order (the last axis varies fastest).
// Layouts used here: image-like arrays rows x columns x channels, convolution kernels
// rows x columns x input channels x filters, dense kernels inputs x outputs.
class Tensor {
public:
    // A one-axis array without elements.
    Tensor();
    // Zero-filled. ShapeError for more than kMaxTensorElements elements.
    explicit Tensor(std::vector<std::size_t> shape);
    // ShapeError when the number of values differs from the shape's element count.
    Tensor(std::vector<std::size_t> shape, std::vector<double> values);

    [[nodiscard]] const std::vector<std::size_t>& shape() const { return m_shape; }
    [[nodiscard]] std::size_t rank() const { return m_shape.size(); }
    [[nodiscard]] std::size_t size() const { return m_values.size(); }
    [[nodiscard]] const std::vector<double>& values() const { return m_values; }
    [[nodiscard]] double* data() { return m_values.data(); }
    [[nodiscard]] const double* data() const { return m_values.data(); }

    // Element by flat row-major position, unchecked.
    [[nodiscard]] double& operator[](std::size_t flat) { return m_values[flat]; }
    [[nodiscard]] double operator[](std::size_t flat) const { return m_values[flat]; }
    // Element by one index per axis; std::out_of_range when it does not fit the shape.
    [[nodiscard]] double& at(std::initializer_list<std::size_t> index);
    [[nodiscard]] double at(std::initializer_list<std::size_t> index) const;

private:
    [[nodiscard]] std::size_t flatIndex(std::initializer_list<std::size_t> index) const;

    std::vector<std::size_t> m_shape;
    std::vector<double> m_values;
};

// One-axis copy of all elements of X in row-major order.
[[nodiscard]] Tensor flatten(const Tensor& X);

// X: n elements, K: n x m, B: m elements; result[o] = sum_i K[i][o] * X[i] + B[o].
[[nodiscard]] Tensor denseP(const Tensor& X, const Tensor& K, const Tensor& B);

// x * (x > 0): a negative element becomes -0.0, NaN stays NaN.
[[nodiscard]] Tensor relu(const Tensor& X);

// 1 / (1 + e^-x), element by element.
[[nodiscard]] Tensor sigmoid(const Tensor& X);

// Valid, strided cross-correlation. X: rows x columns x channels; K: rows x columns x
// channels x filters; B: at least one value per filter. The output side is
// floor((rows(X) - rows(K)) / stride) + 1 for both output axes; windows never leave X.
// ShapeError for wrong axis counts, a stride below 1, differing channel counts, a too
// short bias, an input too small for one window row past the kernel (negative side) or
// too narrow for the last window, and for more than kMaxConvolutionProducts products.
[[nodiscard]] Tensor convolP(const Tensor& X, const Tensor& K, const Tensor& B, int stride);

// Non-overlapping maximum pooling, each channel on its own. The output side is
// floor(rows(X) / pool_size) for both output axes. ShapeError for a wrong axis count,
// a pool size below 1 or an X too narrow for the last window.
[[nodiscard]] Tensor poolP(const Tensor& X, int pool_size);

// The operations by layer type, and the names of the arguments after X per layer type.
using UnaryOperation = Tensor (*)(const Tensor&);
using PoolOperation = Tensor (*)(const Tensor&, int);
using DenseOperation = Tensor (*)(const Tensor&, const Tensor&, const Tensor&);
using ConvolutionOperation = Tensor (*)(const Tensor&, const Tensor&, const Tensor&, int);
using Operation = std::variant<ConvolutionOperation, PoolOperation, UnaryOperation, DenseOperation>;

extern const std::array<std::pair<std::string_view, Operation>, 6> cnn_functions;
extern const std::array<std::pair<std::string_view, std::span<const std::string_view>>, 5> cnn_funcs_args;

} // namespace Pexandro::tensorvane
