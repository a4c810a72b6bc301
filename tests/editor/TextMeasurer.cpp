/*
 * Measures how wide a text will be drawn, using fontstash without a renderer. The constructor
 * makes the fontstash context and registers a regular and a bold face, and throws if either step
 * fails. Each measurement then sets face, size, alignment, spacing and blur afresh, because that
 * state lives in the shared context and carries over between calls.
 */
#include "TextMeasurer.hpp"

#include "Resources.hpp"
#include "editor/model/TextRules.hpp"
#include "resources/BoldFont.hpp"

#define FONTSTASH_IMPLEMENTATION
#include "nanovg/fontstash.h"

#include <stdexcept>

namespace wenola::test {

struct TextMeasurer::Fonts {
    FONScontext* stash = nullptr;
    int regular = FONS_INVALID;
    int bold = FONS_INVALID;
};

TextMeasurer::TextMeasurer() : fonts(std::make_unique<Fonts>())
{
    FONSparams params {};
    params.width = 512;
    params.height = 512;
    params.flags = FONS_ZERO_TOPLEFT;
    fonts->stash = fonsCreateInternal(&params);
    if (fonts->stash == nullptr)
        throw std::runtime_error("fontstash context");
    // fontstash only reads the font data it is handed.
    fonts->regular = fonsAddFontMem(fonts->stash, "regular",
                                    reinterpret_cast<unsigned char*>(const_cast<char*>(dpf_resources::dejavusans_ttf)),
                                    static_cast<int>(dpf_resources::dejavusans_ttf_size), 0, 0);
    // The first 0 tells fontstash not to free the data, which is compiled into the program.
    fonts->bold = fonsAddFontMem(fonts->stash, "gruba", const_cast<unsigned char*>(resources::dejaVuSansBold),
                                 static_cast<int>(resources::dejaVuSansBold_size), 0, 0);
    if (fonts->regular == FONS_INVALID || fonts->bold == FONS_INVALID)
        throw std::runtime_error("DejaVu faces not loaded");
}

TextMeasurer::~TextMeasurer()
{
    fonsDeleteInternal(fonts->stash);
}

float TextMeasurer::width(const std::string& utf8, float sizeUnits, bool bold, float scale) const
{
    const bool useBold = bold && !needsSymbolFont(utf8);
    fonsSetFont(fonts->stash, useBold ? fonts->bold : fonts->regular);
    fonsSetSize(fonts->stash, static_cast<float>(textPixels(sizeUnits, scale)));
    fonsSetAlign(fonts->stash, FONS_ALIGN_LEFT | FONS_ALIGN_BASELINE);
    fonsSetSpacing(fonts->stash, 0.0f);
    fonsSetBlur(fonts->stash, 0.0f);
    const float pixels = fonsTextBounds(fonts->stash, 0.0f, 0.0f, utf8.c_str(), nullptr, nullptr);
    // Goes back from pixels to canvas units: 150 pixels at scale 1.5 are 100 units, so scale must
    // not be 0.
    return pixels / scale;
}

} // namespace wenola::test
