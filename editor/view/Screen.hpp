// One paint of the editor, in its order: background, header bar, the page turn between the main
// page and the information page, the status line. The regions the later screens fill (sound
// panels, browser, drawers, output, keyboard) are painted by their own code as it comes.
//
// Editor thread, inside a NanoVG frame. Reads the model's view state and its readers only.
#pragma once

namespace wenola {

class EditorModel;
class Painters;

// widthPixels: the window's width; the canvas is scaled to it. Draws the layer painters.layer
// names; a layer other than Everything is for a page standing still (flipPhase 0 or 1).
void paintScreen(Painters& painters, const EditorModel& model, float widthPixels);

// Whether the page turn shows the information side (past half way) rather than the main page.
bool informationSideShown(const EditorModel& model);

} // namespace wenola
