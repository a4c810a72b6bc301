// A small in-place radix-2 FFT for the fidelity analysis (sizes are powers of two). Any thread.
#pragma once

#include <complex>
#include <vector>

namespace wenola::fidelity {

// Forward transform (e^-i) of data, whose size must be a power of two; inverse = true gives the
// unscaled inverse (e^+i), so inverse(forward(x)) = size * x.
void fourierTransform(std::vector<std::complex<double>>& data, bool inverse = false);

} // namespace wenola::fidelity
