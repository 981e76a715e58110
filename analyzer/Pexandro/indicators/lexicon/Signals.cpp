/*
 * Implements profiles with missing entries and the sums, filters and comparisons that work on
 * them. masked_avr turns an image plane and its mask into a column and a row Signal; integrator
 * limits the steps of such a profile, and normalized_error compares two of them. Signal keeps 0
 * underneath its missing entries, which lets plain sums over the values pass over them. The
 * reductions in normalized_error go through numpySum, whose order of additions is part of the
 * result.
 */
#include "Pexandro/indicators/lexicon/lexicon.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace Pexandro::lexicon {

namespace {

constexpr std::size_t kPairwiseBlock = 128;
constexpr std::size_t kReduceChunk = 8192;

// Short runs are added one by one, runs up to the block size in eight running sums, and longer
// ones are split at a multiple of eight: 300 values become 144 and 156, and those 72 + 72 and 72 +
// 84. Rearranging the additions changes the last bits of the result.
double pairwiseSum(const double* a, std::size_t n)
{
    if (n < 8) {
        double res = 0.;
        for (std::size_t i = 0; i < n; ++i)
            res += a[i];
        return res;
    }
    if (n <= kPairwiseBlock) {
        double r[8];
        for (std::size_t j = 0; j < 8; ++j)
            r[j] = a[j];
        std::size_t i = 8;
        // For n = 20 this loop takes entries 8 to 15 into the eight sums; entries 16 to 19 are
        // added one at a time after the sums are joined.
        for (; i < n - (n % 8); i += 8)
            for (std::size_t j = 0; j < 8; ++j)
                r[j] += a[i + j];
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i)
            res += a[i];
        return res;
    }
    std::size_t n2 = n / 2;
    n2 -= n2 % 8;
    return pairwiseSum(a, n2) + pairwiseSum(a + n2, n - n2);
}

double sign(double x)
{
    return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0);
}

} // namespace

namespace detail {

double numpySum(const double* values, std::size_t n)
{
    double total = 0.;
    // 10000 values are summed as chunks of 8192 and 1808; an empty array gives 0.
    for (std::size_t start = 0; start < n; start += kReduceChunk)
        total += pairwiseSum(values + start, std::min(kReduceChunk, n - start));
    return total;
}

double numpySum(const std::vector<double>& values)
{
    return numpySum(values.data(), values.size());
}

} // namespace detail

Signal::Signal(std::vector<double> values)
    : m_values(std::move(values))
    , m_present(m_values.size(), true)
{
}

Signal::Signal(std::vector<double> values, std::vector<bool> present)
    : m_values(std::move(values))
    , m_present(std::move(present))
{
    if (m_values.size() != m_present.size())
        throw std::invalid_argument("signal values and presence flags differ in length");
    // Clearing the hidden values keeps sums over values() right and lets two signals with the same
    // visible entries compare equal.
    for (std::size_t i = 0; i < m_values.size(); ++i)
        if (!m_present[i])
            m_values[i] = 0.;
}

Signal Signal::allMissing(std::size_t n)
{
    return Signal(std::vector<double>(n, 0.), std::vector<bool>(n, false));
}

std::optional<double> Signal::at(std::size_t i) const
{
    if (!present(i))
        return std::nullopt;
    return m_values[i];
}

std::size_t Signal::presentCount() const
{
    std::size_t n = 0;
    for (const bool p : m_present)
        n += p ? 1 : 0;
    return n;
}

void Signal::set(std::size_t i, double value)
{
    m_values.at(i) = value;
    m_present.at(i) = true;
}

void Signal::setMissing(std::size_t i)
{
    m_values.at(i) = 0.;
    m_present.at(i) = false;
}

cv::Mat normalize_signal(const cv::Mat& signal, double scale)
{
    if (signal.empty())
        throw std::invalid_argument("normalize_signal: empty signal");
    cv::Mat values;
    signal.convertTo(values, CV_64F);
    // One channel per element makes the maximum below a joint one over all channels; the last
    // reshape restores the channel count.
    values = values.reshape(1);
    if (!values.isContinuous())
        values = values.clone();
    const auto* p = values.ptr<double>();
    const std::size_t n = values.total();
    // The maximum as the array library takes it: a NaN anywhere is the maximum.
    double maximum = p[0];
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(p[i])) {
            maximum = p[i];
            break;
        }
        if (p[i] > maximum)
            maximum = p[i];
    }
    cv::Mat result = values.clone();
    auto* out = result.ptr<double>();
    for (std::size_t i = 0; i < n; ++i)
        out[i] = (p[i] * scale) / maximum;
    return result.reshape(signal.channels());
}

Signal integrator(const Signal& signal, double LIM)
{
    if (signal.empty())
        throw std::invalid_argument("integrator: empty signal");
    // The result ends up with exactly the same missing entries as the input.
    Signal result = Signal::allMissing(signal.size());
    if (signal.present(0))
        result.set(0, signal.value(0));
    for (std::size_t i = 1; i < signal.size(); ++i) {
        if (!signal.present(i))
            continue; // stays missing
        if (!result.present(i - 1)) {
            // A missing difference fails the limit test: start afresh.
            result.set(i, signal.value(i));
            continue;
        }
        // The step is measured from the limited output, not from the previous input, so a lag is
        // caught up over later entries: with LIM = 0.2 the input 0, 1, 1 gives 0, 0.2, 0.4.
        const double diff = signal.value(i) - result.value(i - 1);
        if (std::abs(diff) > LIM)
            result.set(i, result.value(i - 1) + sign(diff) * LIM);
        else
            result.set(i, signal.value(i));
    }
    return result;
}

std::pair<std::optional<double>, Signal> normalized_error(const Signal& signal_a, const Signal& signal_b)
{
    if (signal_a.size() != signal_b.size())
        throw std::invalid_argument("normalized_error: signals of different lengths");
    const std::size_t n = signal_a.size();
    std::vector<double> squares(n);
    for (std::size_t i = 0; i < n; ++i)
        squares[i] = signal_a.value(i) * signal_a.value(i);
    const double base = detail::numpySum(squares);
    // Present entries that are all 0 give no energy either, and the division by base below needs a
    // non-zero value.
    if (signal_a.presentCount() == 0 || base == 0.)
        return { std::nullopt, Signal::allMissing(n) };

    Signal errorSignal = Signal::allMissing(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!signal_a.present(i) || !signal_b.present(i))
            continue;
        // An entry needs both operands, yet base still counts every present entry of signal_a. For
        // (3, 4) against (3, 3) base is 25, the errors are 0 and 0.04, and the total is 4 percent.
        const double diff = signal_a.value(i) - signal_b.value(i);
        errorSignal.set(i, (diff * diff) / base);
    }
    if (errorSignal.presentCount() == 0)
        return { std::nullopt, errorSignal };
    return { detail::numpySum(errorSignal.values()) * 100, errorSignal };
}

std::pair<Signal, Signal> masked_avr(const cv::Mat& channel, const cv::Mat& mask)
{
    if (channel.dims != 2 || mask.dims != 2 || channel.channels() != 1 || mask.channels() != 1)
        throw std::invalid_argument("masked_avr: channel and mask must be single-channel 2-D arrays");
    if (channel.size() != mask.size())
        throw std::invalid_argument("masked_avr: channel and mask differ in size");
    cv::Mat values, weights;
    channel.convertTo(values, CV_64F);
    mask.convertTo(weights, CV_64F);
    const int rows = values.rows;
    const int cols = values.cols;

    std::vector<double> colNum(cols, 0.), colDen(cols, 0.), rowNum(rows, 0.), rowDen(rows, 0.);
    for (int y = 0; y < rows; ++y) {
        const auto* v = values.ptr<double>(y);
        const auto* w = weights.ptr<double>(y);
        for (int x = 0; x < cols; ++x) {
            // The scale of the weights cancels in the later division: the values 10 and 20 under
            // mask values of 255 give 7650 / 510 = 15.
            const double vw = v[x] * w[x];
            colNum[x] += vw;
            colDen[x] += w[x];
            rowNum[y] += vw;
            rowDen[y] += w[x];
        }
    }
    // Testing the weight sum before dividing leaves a column or row without ink missing instead of
    // turning it into NaN.
    auto averages = [](const std::vector<double>& num, const std::vector<double>& den) {
        Signal s = Signal::allMissing(num.size());
        for (std::size_t i = 0; i < num.size(); ++i)
            if (den[i] != 0.)
                s.set(i, num[i] / den[i]);
        return s;
    };
    return { averages(colNum, colDen), averages(rowNum, rowDen) };
}

} // namespace Pexandro::lexicon
