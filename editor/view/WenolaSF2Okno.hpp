// The plug-in's editor window on the framework's NanoVG UI. The framework creates one whenever
// the host opens the editor and destroys it when the host closes it; several may exist over the
// life of one instance, or at once. The window only paints (editor/view/Screen.hpp) and forwards
// the framework's events, converted to canvas units, to the window-free EditorModel, which
// owns the view state and reaches the instrument through its core. Everything here runs on the
// host's user-interface thread.
#pragma once

#include "DistrhoUI.hpp"

#include "editor/model/EditorModel.hpp"
#include "editor/view/Painters.hpp"
#include "editor/view/Panels.hpp"
#include "editor/view/WindowImage.hpp"

#include <memory>
#include <string>

START_NAMESPACE_DISTRHO

class WenolaSF2Okno : public UI {
public:
    WenolaSF2Okno();
    ~WenolaSF2Okno() override;

protected:
    // Events, in the framework's order.
    bool onKeyboard(const KeyboardEvent& event) override;
    bool onCharacterInput(const CharacterInputEvent& event) override;
    bool onMouse(const MouseEvent& event) override;
    bool onMotion(const MotionEvent& event) override;
    bool onScroll(const ScrollEvent& event) override;
    void onNanoDisplay() override;

    // Framework notifications: the editor caches nothing, so a change only asks for a repaint.
    void parameterChanged(uint32_t index, float value) override;
    void stateChanged(const char* key, const char* value) override;
    void uiIdle() override;
    void uiFileBrowserSelected(const char* filename) override;
    void sampleRateChanged(double) override {}
    void uiScaleFactorChanged(double) override {}
    void uiFocus(bool, CrossingMode) override {}

private:
    // What the model asks of its window.
    class Link final : public wenola::EditorWindowLink {
    public:
        explicit Link(WenolaSF2Okno& window) : window(window) {}
        void repaint() override;
        void repaintAmbient() override;
        void openBankDialog(const std::string& startFolder) override;
        void tellHostVolume(float parameterValue) override;
        void volumeGesture(bool starts) override;
        void openWebPage(const std::string& address) override;
        void takeKeyboardFocus() override;

    private:
        WenolaSF2Okno& window;
    };

    wenola::PointerInput pointerAt(double x, double y, uint32_t modifiers, uint32_t timeMs) const;
    // The window's whole pixels around a canvas area, with one more on each side for its edges'
    // anti-aliasing.
    DGL_NAMESPACE::Rectangle<uint> pixelsAround(const wenola::CanvasArea& area) const;
    // The window's pixels that hold what moves by itself on the page shown: the Aura screens on
    // the main page, the fan on the information page.
    DGL_NAMESPACE::Rectangle<uint> ambientPixels() const;
    // Runs draw, NanoVG calls of the frame, and draws them out into the part of the window only.
    template <typename Draw>
    void drawWithin(const DGL_NAMESPACE::Rectangle<uint>& part, Draw draw);

    wenola::Painters painters;
    Link link;
    std::unique_ptr<wenola::EditorModel> model;
    // The still page without what moves by itself, and the picture it shows (compared with the
    // model's at every frame); layersCached is false where every frame is painted whole (a test
    // bundle compares the two).
    wenola::WindowImage staticLayer;
    wenola::PaintSnapshot staticPicture;
    bool layersCached = true;
    int paintedWidth = 0, paintedHeight = 0;
    // Whether the window keeps its back buffer between frames (the last frame is still in it),
    // so a frame where only the ambient layer moved draws and shows just that.
    bool backBufferKept = false;
    double sizeChangedSeconds = 0.0;

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WenolaSF2Okno)
};

END_NAMESPACE_DISTRHO
