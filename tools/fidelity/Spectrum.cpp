/*
 * Computes the Fourier transform in place by reordering the data into bit-reversed positions and
 * then merging ever longer blocks.
 */
#include "Spectrum.hpp"

#include <cmath>
#include <utility>

namespace wenola::fidelity {

void fourierTransform(std::vector<std::complex<double>>& data, bool inverse)
{
    const size_t n = data.size();
    // j counts in step with i but with its bits reversed; for size 8 this swaps 1 with 4 and 3
    // with 6. Testing i < j keeps a pair from being swapped back.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j |= bit;
        if (i < j)
            std::swap(data[i], data[j]);
    }
    const double sign = inverse ? 1.0 : -1.0;
    for (size_t length = 2; length <= n; length <<= 1) {
        const double angle = sign * 2.0 * M_PI / double(length);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t start = 0; start < n; start += length) {
            std::complex<double> twiddle(1.0, 0.0);
            for (size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> a = data[start + k];
                const std::complex<double> b = data[start + k + length / 2] * twiddle;
                data[start + k] = a + b;
                data[start + k + length / 2] = a - b;
                twiddle *= step;
            }
        }
    }
}

} // namespace wenola::fidelity
