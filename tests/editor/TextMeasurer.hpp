// Text widths as the editor's window measures them, without a window: the framework's own
// rasteriser (fontstash on stb_truetype) with the faces the editor registers, the framework's
// built-in DejaVu Sans and the compiled-in DejaVu Sans Bold, at the pixel sizes of the editor's
// text rules.
#pragma once

#include <memory>
#include <string>

namespace wenola::test {

class TextMeasurer {
public:
    TextMeasurer();
    ~TextMeasurer();

    // Advance width in canvas units of a text asked for at sizeUnits on a canvas drawn at scale
    // pixels per unit, with the editor's face choice (symbol texts use the regular face).
    float width(const std::string& utf8, float sizeUnits, bool bold, float scale) const;

private:
    struct Fonts;
    std::unique_ptr<Fonts> fonts;
};

} // namespace wenola::test
