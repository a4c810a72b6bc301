// What every panel model of the editor shares: the instance core (null when the editor has no
// plug-in), the window it asks for repaints, dialogs and pages, and the view state. Editor
// thread only.
#pragma once

#include "editor/model/ViewState.hpp"
#include "editor/model/Descriptions.hpp"

#include <cstdint>
#include <string>

namespace wenola {

class InstrumentCore;

// What the models ask of their window. The plug-in's window implements it; tests record.
class EditorWindowLink {
public:
    virtual ~EditorWindowLink() = default;
    virtual void repaint() = 0;
    // Only the ambient animations moved: the window may redraw just where they are.
    virtual void repaintAmbient() { repaint(); }
    // The bank file dialog, titled "Wczytaj bank SF2", listing SoundFont banks (".sf2" and
    // ".sf3" in any case) and opening in startFolder; its answer comes back through EditorModel::bankFileChosen.
    virtual void openBankDialog(const std::string& startFolder) = 0;
    // Tells the host the volume parameter's new value (0..100).
    virtual void tellHostVolume(float parameterValue) = 0;
    // Tells the host that a gesture on the volume starts (true) or ends (false), so a host
    // recording automation in touch mode knows how long the user holds the control.
    virtual void volumeGesture(bool starts) = 0;
    virtual void openWebPage(const std::string& address) = 0;
    virtual void takeKeyboardFocus() = 0;
};

// One pointer event in canvas units, with the framework's modifier bits and time stamp.
struct PointerInput {
    float x = 0.0f, y = 0.0f;
    uint32_t modifiers = 0;
    uint32_t timeMs = 0;
};

// The framework's modifier bits.
constexpr uint32_t kModifierShift = 1u << 0;
constexpr uint32_t kModifierControl = 1u << 1;
constexpr uint32_t kModifierAlt = 1u << 2;

// Two presses on the same target this close together (ms, inclusive) make a double-click.
constexpr uint32_t kDoubleClickMs = 349;

class EditorContext {
public:
    EditorContext(InstrumentCore* core, EditorWindowLink& window, ViewState& view)
        : core(core), window(window), view(view)
    {
    }

    // The plug-in's value of a setting; without a plug-in, the setting's default.
    float settingValue(int index) const;
    // Stores a setting in the plug-in (clamped to its range); the output volume also reaches
    // the host. Without a plug-in nothing happens.
    void setSetting(int index, float value);
    // Where the description texts read and store settings.
    SettingsView settingsView() const;
    // Replaces the status line and repaints.
    void report(const std::string& text);
    void repaint() { window.repaint(); }
    // Records a press on a numbered target; true when it completes a double-click. The time
    // difference is unsigned, so a clock that went backwards never makes one.
    bool isDoubleClick(int32_t target);

    InstrumentCore* const core;
    EditorWindowLink& window;
    ViewState& view;
};

} // namespace wenola
