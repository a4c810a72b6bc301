#include "editor/view/WenolaSF2Okno.hpp"

#include "WenolaSF2.hpp"
#include "editor/view/Panels.hpp"
#include "editor/view/Screen.hpp"
#include "platform/Platform.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

START_NAMESPACE_DISTRHO

namespace {

constexpr double kReferenceDpi = 96.0;
constexpr double kSizeSettleSeconds = 0.5;

// Pixels per design pixel for a new window: the framework's scale factor, else (where the
// framework reports none) the display's DPI over 96. Read once; later changes are not followed.
double displayScale(double frameworkScale, uintptr_t nativeWindow)
{
    if (frameworkScale > 1.0)
        return frameworkScale;
    const double dpi = wenola::platform::displayDpi(nativeWindow);
    return dpi > kReferenceDpi ? dpi / kReferenceDpi : frameworkScale;
}

uint roundHalfUp(double value)
{
    return static_cast<uint>(std::floor(value + 0.5));
}

} // namespace

WenolaSF2Okno::WenolaSF2Okno()
    : UI(wenola::kEditorWidthPixels, wenola::kEditorHeightPixels, false), painters(*this), link(*this)
{
    painters.loadFonts();
    const double scale = displayScale(getScaleFactor(), getWindow().getNativeWindowHandle());
    if (scale > 1.0)
        setSize(roundHalfUp(wenola::kEditorWidthPixels * scale), roundHalfUp(wenola::kEditorHeightPixels * scale));
#if WENOLA_EVENT_PROBE
    // The test bundle paints every frame whole when asked, so tests can compare the two ways.
    layersCached = std::getenv("WENOLA_PROBE_PAINT_WHOLE") == nullptr;
#endif
    auto* plugin = static_cast<WenolaSF2*>(getPluginInstancePointer());
    model = std::make_unique<wenola::EditorModel>(plugin != nullptr ? &plugin->instrument() : nullptr, link);
}

WenolaSF2Okno::~WenolaSF2Okno()
{
    // A host never sees a gesture that began without its end, even when the window closes
    // while the wheel or the mouse still holds the volume.
    model->controls.endVolumeGesture();
}

wenola::PointerInput WenolaSF2Okno::pointerAt(double x, double y, uint32_t modifiers, uint32_t timeMs) const
{
    wenola::PointerInput at;
    at.x = wenola::toCanvas(x, getWidth());
    at.y = wenola::toCanvas(y, getWidth());
    at.modifiers = modifiers;
    at.timeMs = timeMs;
    return at;
}

DGL_NAMESPACE::Rectangle<uint> WenolaSF2Okno::ambientPixels() const
{
    return pixelsAround(wenola::informationSideShown(*model) ? wenola::fanArea() : wenola::auraScreensArea());
}

DGL_NAMESPACE::Rectangle<uint> WenolaSF2Okno::pixelsAround(const wenola::CanvasArea& area) const
{
    const double scale = double(getWidth()) / wenola::kCanvasWidth;
    const double left = std::max(0.0, std::floor(area.left * scale) - 1);
    const double top = std::max(0.0, std::floor(area.top * scale) - 1);
    const double right = std::min(double(getWidth()), std::ceil((area.left + area.width) * scale) + 1);
    const double bottom = std::min(double(getHeight()), std::ceil((area.top + area.height) * scale) + 1);
    return DGL_NAMESPACE::Rectangle<uint>(uint(left), uint(top), uint(right - left), uint(bottom - top));
}

bool WenolaSF2Okno::onKeyboard(const KeyboardEvent& event)
{
    return model->keyboard(event.press, event.key, event.mod);
}

bool WenolaSF2Okno::onCharacterInput(const CharacterInputEvent&)
{
    return model->characterInput();
}

bool WenolaSF2Okno::onMouse(const MouseEvent& event)
{
    return model->mouseButton(static_cast<int>(event.button), event.press,
                              pointerAt(event.pos.getX(), event.pos.getY(), event.mod, event.time));
}

bool WenolaSF2Okno::onMotion(const MotionEvent& event)
{
    return model->motion(pointerAt(event.pos.getX(), event.pos.getY(), event.mod, event.time));
}

bool WenolaSF2Okno::onScroll(const ScrollEvent& event)
{
    return model->scroll(pointerAt(event.pos.getX(), event.pos.getY(), event.mod, event.time),
                         static_cast<float>(event.delta.getY()));
}

namespace {

// The smallest rectangle of pixels that holds the ones added.
class Box {
public:
    explicit Box(const DGL_NAMESPACE::Rectangle<uint>& first)
        : left(first.getX()), top(first.getY()), right(left + first.getWidth()), bottom(top + first.getHeight())
    {
    }
    void add(const DGL_NAMESPACE::Rectangle<uint>& r)
    {
        left = std::min(left, r.getX());
        top = std::min(top, r.getY());
        right = std::max(right, r.getX() + r.getWidth());
        bottom = std::max(bottom, r.getY() + r.getHeight());
    }
    DGL_NAMESPACE::Rectangle<uint> rectangle() const
    {
        return DGL_NAMESPACE::Rectangle<uint>(left, top, right - left, bottom - top);
    }

private:
    uint left, top, right, bottom;
};

} // namespace

template <typename Draw>
void WenolaSF2Okno::drawWithin(const DGL_NAMESPACE::Rectangle<uint>& part, Draw draw)
{
    // The calls draw as a whole frame would, but only the part's pixels take them (the scissor
    // test, which NanoVG keeps while it draws out the frame at its end); the rest of the window
    // keeps its pixels.
    glEnable(GL_SCISSOR_TEST);
    // OpenGL counts rows from the bottom.
    glScissor(int(part.getX()), int(getHeight() - (part.getY() + part.getHeight())), int(part.getWidth()),
              int(part.getHeight()));
    draw();
    DGL_NAMESPACE::NanoVG::endFrame();
    glDisable(GL_SCISSOR_TEST);
    DGL_NAMESPACE::NanoVG::beginFrame(getWidth(), getHeight());
}

void WenolaSF2Okno::onNanoDisplay()
{
    model->clampScrolls();
    const int width = static_cast<int>(getWidth()), height = static_cast<int>(getHeight());
    const wenola::PaintSnapshot shown = model->snapshot();
    // A window that has just opened or changed size may still draw into the old size for a few
    // frames: those are painted whole, and so is the next one.
    const double now = wenola::steadySeconds();
    if (width != paintedWidth || height != paintedHeight) {
        paintedWidth = width;
        paintedHeight = height;
        sizeChangedSeconds = now;
    }
    const bool sizeSettled = now - sizeChangedSeconds >= kSizeSettleSeconds;
    if (!sizeSettled)
        repaint();
    // While a page stands still, the window keeps its picture without what moves by itself (the
    // Aura screens, the fan) and, as long as nothing else changed, puts that back and draws only
    // that.
    const bool mainPageStill = model->flipPhase == 0.0f && !model->infoShown;
    const bool informationPageStill = model->flipPhase == 1.0f && model->infoShown;
    const bool pageStill = (mainPageStill || informationPageStill) && layersCached && sizeSettled;
    // Where the window keeps its back buffer, it no longer clears it: a frame drawn whole starts
    // cleared here, as the framework did, and a frame of the ambient layer alone draws over the last.
    const auto clear = [] { glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT); };
    DGL_NAMESPACE::Rectangle<uint> shownPixels(0, 0, uint(width), uint(height));
    if (!pageStill) {
        clear();
        painters.layer = wenola::PaintLayer::Everything;
        wenola::paintScreen(painters, *model, float(width));
        staticLayer.forget();
    } else {
        // Where only a few panels changed, the kept picture is drawn anew in their pixels alone:
        // each frame of a knob's drag or of the meter takes a panel, not the window.
        const std::vector<wenola::CanvasArea> changed = staticLayer.holds(width, height) && backBufferKept
            ? wenola::panelsChanged(shown, staticPicture)
            : std::vector<wenola::CanvasArea>();
        if (!changed.empty()) {
            Box shownBox(ambientPixels());
            for (const wenola::CanvasArea& area : changed) {
                const DGL_NAMESPACE::Rectangle<uint> part = pixelsAround(area);
                drawWithin(part, [&] {
                    clear();
                    painters.layer = wenola::PaintLayer::AllButAmbient;
                    wenola::paintScreen(painters, *model, float(width));
                });
                staticLayer.takePart(width, height, int(part.getX()), int(part.getY()), int(part.getWidth()),
                                     int(part.getHeight()));
                shownBox.add(part);
            }
            staticPicture = shown;
            const DGL_NAMESPACE::Rectangle<uint> ambient = ambientPixels();
            staticLayer.putPart(width, height, int(ambient.getX()), int(ambient.getY()), int(ambient.getWidth()),
                                int(ambient.getHeight()));
            shownPixels = shownBox.rectangle();
        } else if (!staticLayer.holds(width, height) || !shown.samePicture(staticPicture)) {
            clear();
            painters.layer = wenola::PaintLayer::AllButAmbient;
            wenola::paintScreen(painters, *model, float(width));
            // The frame so far is drawn out and kept; a new frame goes on for the ambient layer.
            DGL_NAMESPACE::NanoVG::endFrame();
            staticLayer.take(width, height);
            staticPicture = shown;
            DGL_NAMESPACE::NanoVG::beginFrame(uint(width), uint(height));
        } else if (backBufferKept) {
            const DGL_NAMESPACE::Rectangle<uint> ambient = ambientPixels();
            staticLayer.putPart(width, height, int(ambient.getX()), int(ambient.getY()), int(ambient.getWidth()),
                                int(ambient.getHeight()));
            shownPixels = ambient;
        } else {
            staticLayer.put(width, height);
        }
        painters.layer = wenola::PaintLayer::AmbientOnly;
        wenola::paintScreen(painters, *model, float(width));
    }
    // The window shows what was drawn (and what its system asked for); the rest keeps its pixels.
    backBufferKept = getWindow().presentOnly(shownPixels);
    model->painted(shown);
}

void WenolaSF2Okno::parameterChanged(uint32_t, float)
{
    repaint();
}

void WenolaSF2Okno::stateChanged(const char*, const char*)
{
    repaint();
}

void WenolaSF2Okno::uiIdle()
{
    model->idleTick();
}

void WenolaSF2Okno::uiFileBrowserSelected(const char* filename)
{
    // A cancelled dialog gives no path and changes nothing.
    if (filename != nullptr)
        model->bankFileChosen(filename);
}

void WenolaSF2Okno::Link::repaint()
{
    window.repaint();
}

void WenolaSF2Okno::Link::repaintAmbient()
{
    if (window.backBufferKept)
        window.repaint(window.ambientPixels());
    else
        window.repaint();
}

void WenolaSF2Okno::Link::openBankDialog(const std::string& startFolder)
{
#if WENOLA_EVENT_PROBE
    // The test bundle answers the dialog from the environment, so end-to-end tests take the same
    // path as a user from the moment the framework hands over the chosen file.
    if (const char* chosen = std::getenv("WENOLA_PROBE_BANK_FILE")) {
        window.uiFileBrowserSelected(chosen);
        return;
    }
#endif
    // The desktop's chooser through its portal where one runs, else the framework's own dialog
    // (Windows: the system's), both over the editor.
    FileBrowserOptions options;
    options.title = "Wczytaj bank SF2";
    options.startDir = startFolder.empty() ? nullptr : startFolder.c_str();
    // One pattern for both kinds of bank (it lists ".sfz" too, which the reader then refuses).
    options.filterExtension = "sf?";
    options.filterName = "Banki SoundFont (*.sf2, *.sf3)";
    window.openFileBrowser(options);
}

void WenolaSF2Okno::Link::tellHostVolume(float parameterValue)
{
    window.setParameterValue(wenola::kVolumeParameter, parameterValue);
}

void WenolaSF2Okno::Link::volumeGesture(bool starts)
{
    window.editParameter(wenola::kVolumeParameter, starts);
}

void WenolaSF2Okno::Link::openWebPage(const std::string& address)
{
    wenola::platform::openWebPage(address);
}

void WenolaSF2Okno::Link::takeKeyboardFocus()
{
    wenola::platform::focusWindow(window.getWindow().getNativeWindowHandle());
}

UI* createUI()
{
    return new WenolaSF2Okno();
}

END_NAMESPACE_DISTRHO
