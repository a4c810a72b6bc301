/*
 * Gives the panel models their common access to settings, the status line and double-click
 * detection, with defaults standing in when there is no core. Changes go to the core first and
 * then, for the volume, on to the host.
 */
#include "editor/model/EditorContext.hpp"

#include "plugin/InstrumentCore.hpp"

namespace wenola {

float toCanvas(double pixels, double widthPixels)
{
    // A width of zero or less falls back to the standard width, avoiding a division by zero.
    const double width = widthPixels > 0.0 ? widthPixels : double(kEditorWidthPixels);
    return float(pixels * double(kCanvasWidth) / width);
}

std::vector<int32_t> ViewState::whiteKeyNumbers()
{
    std::vector<int32_t> keys;
    for (int32_t n = 36; n <= 96; ++n) {
        const int step = n % 12;
        if (step != 1 && step != 3 && step != 6 && step != 8 && step != 10)
            keys.push_back(n);
    }
    return keys;
}

float EditorContext::settingValue(int index) const
{
    if (core == nullptr)
        return settingInfo(index).defaultValue;
    return core->settingValue(index);
}

void EditorContext::setSetting(int index, float value)
{
    if (core == nullptr)
        return;
    core->storeSetting(index, value);
    // Read back from the core so the host gets the clamped value, scaled from 0..1 to 0..100.
    if (index == kOutputVolume)
        window.tellHostVolume(100.0f * core->settingValue(index));
}

SettingsView EditorContext::settingsView() const
{
    return core != nullptr ? SettingsView(core->settings) : SettingsView();
}

void EditorContext::report(const std::string& text)
{
    view.status = text;
    window.repaint();
}

bool EditorContext::isDoubleClick(int32_t target)
{
    const bool isDouble =
        target == view.lastClickTarget && uint32_t(view.eventTime - view.lastClickTime) <= kDoubleClickMs;
    view.lastClickTime = view.eventTime;
    view.lastClickTarget = target;
    return isDouble;
}

} // namespace wenola
