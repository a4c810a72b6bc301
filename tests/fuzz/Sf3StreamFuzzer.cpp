// One compressed sample of an SF3 bank as the decoder meets it: any bytes as its Ogg Vorbis
// stream. Whatever they are, the decoder returns a sample whose length it checked, or a reason.
#include "banks/CompressedSamples.hpp"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    wenola::StoredSample sample;
    sample.name = "x";
    std::string message;
    if (wenola::decodeVorbisSample(data, size, sample, message)) {
        if (sample.data == nullptr || sample.count <= 0 || !message.empty())
            std::abort(); // a success without values, or with a reason
        int sum = 0;
        for (int64_t i = 0; i < sample.count; ++i) // every value is read: a short buffer shows
            sum += sample.data[i];
        (void)sum;
    } else if (message.empty() || sample.data != nullptr) {
        std::abort(); // a failure without its reason, or with values kept
    }
    return 0;
}
