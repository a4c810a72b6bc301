// The editor's models without a window: a window link that records what the models asked of
// it, and an editor model wired to it.
#pragma once

#include "editor/model/EditorModel.hpp"

#include <string>
#include <vector>

namespace wenola::test {

struct RecordingWindow final : EditorWindowLink {
    void repaint() override { ++repaints; }
    void openBankDialog(const std::string& startFolder) override { dialogFolders.push_back(startFolder); }
    void tellHostVolume(float parameterValue) override { hostVolumes.push_back(parameterValue); }
    void volumeGesture(bool starts) override { gestures.push_back(starts); }
    void openWebPage(const std::string& address) override { pages.push_back(address); }
    void takeKeyboardFocus() override { ++focusRequests; }

    int repaints = 0;
    std::vector<std::string> dialogFolders; // the start folder of every bank dialog opened
    int focusRequests = 0;
    std::vector<float> hostVolumes;
    std::vector<bool> gestures; // true: begin, false: end
    std::vector<std::string> pages;
};

// The window and the clock are a base so that they exist before the model that refers to them.
struct WindowFirst {
    RecordingWindow window;
    double nowSeconds = 1000.0; // the model's clock; tests move it
};

struct TestEditor : WindowFirst, EditorModel {
    explicit TestEditor(InstrumentCore* core) : EditorModel(core, window, [this] { return nowSeconds; }) {}

    // The clock moved on by seconds, then one idle tick; true when the tick asked for a frame,
    // which the window then paints.
    bool tickAfter(double seconds)
    {
        nowSeconds += seconds;
        const int before = window.repaints;
        idleTick();
        if (window.repaints == before)
            return false;
        painted(snapshot());
        return true;
    }

    std::vector<SavedSet>& savedSets = browser.sets.savedSets;
    void storeCurrentSet() { browser.sets.storeCurrentSet(); }
    void deleteSavedSet(int index, const std::string& shownName) { browser.sets.deleteSavedSet(index, shownName); }
    void applySavedSet(int index) { browser.sets.applySavedSet(index); }

    // Synthetic pointer events in canvas units.
    bool click(float x, float y, uint32_t timeMs, uint32_t modifiers = 0)
    {
        const bool consumed = mouseButton(1, true, {x, y, modifiers, timeMs});
        mouseButton(1, false, {x, y, modifiers, timeMs});
        return consumed;
    }
    bool pressAt(float x, float y, uint32_t timeMs = 0, uint32_t modifiers = 0)
    {
        return mouseButton(1, true, {x, y, modifiers, timeMs});
    }
    bool moveTo(float x, float y, uint32_t modifiers = 0) { return motion({x, y, modifiers, 0}); }
    bool releaseAt(float x, float y) { return mouseButton(1, false, {x, y, 0, 0}); }
};

} // namespace wenola::test
