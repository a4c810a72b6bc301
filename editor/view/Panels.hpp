// The contents of the screen's regions, each painted from the editor model's state and readers:
// the sampler unit with the bank and sound lists, the drawers panel, the drawer colour, Aura and
// output panels, the keyboard strip, the information page and the label of a dragged sound.
//
// Editor thread, inside a NanoVG frame scaled to canvas units.
#pragma once

#include <vector>

namespace wenola {

class EditorModel;
class Painters;
struct PaintSnapshot;

void paintSamplerUnit(Painters& p, const EditorModel& model);
void paintDrawersPanel(Painters& p, const EditorModel& model);
void paintColourPanel(Painters& p, const EditorModel& model);
void paintAuraPanel(Painters& p, const EditorModel& model);
// The canvas rectangle that holds both Aura screens and everything the ambient layer draws on the
// main page.
struct CanvasArea {
    float left, top, width, height;
};
constexpr CanvasArea kAuraPanelArea{874, 104, 256, 400};
constexpr CanvasArea kOutputPanelArea{1030, 516, 120, 210};
constexpr CanvasArea kStatusArea{16, 748, 1168, 30};
CanvasArea auraScreensArea();
void paintOutputPanel(Painters& p, const EditorModel& model);
void paintKeyboard(Painters& p, const EditorModel& model);
void paintInformationSide(Painters& p, const EditorModel& model);
// The information page's ambient layer: the fan's blades with the grille and hub over them; and
// the canvas rectangle that holds it.
void paintFanBlades(Painters& p, const EditorModel& model);
CanvasArea fanArea();
void paintDraggedLabel(Painters& p, const EditorModel& model);

// Where the picture now differs from the one before, when all it changed lies in panels that
// hold only their own values (the Aura panel, the output panel with its meter, the status
// line), with a margin for their shadows and edges; empty when anything else changed, or
// nothing.
std::vector<CanvasArea> panelsChanged(const PaintSnapshot& now, const PaintSnapshot& before);

} // namespace wenola
