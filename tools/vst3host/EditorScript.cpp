/*
 * Reads a script into steps and plays them one after another on an open editor through an
 * EditorDriver. Parsing settles the verbs and the number of words for the whole text; what the
 * words mean is checked only when their step is played. Player therefore indexes a step's required
 * words without testing the size, and must be given steps that passed the parser. The first
 * failing step ends the play, and what earlier steps did to the editor stays done.
 */
#include "EditorScript.hpp"

#include "ImageFile.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

namespace wenola::host {

namespace {

constexpr double kCanvasUnitsWide = 1200.0;
constexpr int kTicksAfterInput = 2;
constexpr int kDefaultDragSteps = 10;
// No idle ticks run during a wait, so this also bounds how long the editor goes unserved: ten
// seconds.
constexpr long kLongestWaitMs = 10000;

// How many words may follow the verb, both bounds included.
struct VerbShape {
    size_t minimum;
    size_t maximum;
};

// A verb added here also needs its own branch in Player::play. Whatever reaches the end of that
// function is taken for "pixel" and has two words read from it.
const std::map<std::string, VerbShape> kVerbs = {
    {"ticks", {1, 1}}, {"wait", {1, 1}}, {"move", {2, 2}},  {"press", {0, 1}}, {"release", {0, 1}}, {"click", {2, 3}},
    {"drag", {4, 6}},  {"doubleclick", {2, 3}},  {"key", {2, 2}},   {"shot", {1, 1}},  {"pixel", {2, 2}},  {"audio", {1, 1}},
    {"focus", {0, 1}}, {"automate", {2, 2}},
};

// Takes the word only if all of it is a number: "12x" leaves the end pointer on the x and fails,
// and an empty word moves it nowhere. Signs are accepted, so "-3" passes and the callers test the
// range.
bool wholeNumber(const std::string& word, long& value)
{
    char* end = nullptr;
    value = std::strtol(word.c_str(), &end, 10);
    return end != word.c_str() && *end == '\0';
}

// A position word: pixels, or canvas units with a "u" suffix.
bool position(const std::string& word, int windowWidth, int& pixels)
{
    // "100.5u" in a window 800 pixels wide gives 100.5 * 800 / 1200 = 67 pixels. A lone "u" leaves
    // an empty number and is refused. strtod also reads "inf" and "nan", which the isfinite test
    // keeps from lround. Negative results pass, so a caller that needs a point inside the window
    // checks that itself.
    const bool units = !word.empty() && word.back() == 'u';
    const std::string number = units ? word.substr(0, word.size() - 1) : word;
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    if (number.empty() || *end != '\0' || !std::isfinite(value))
        return false;
    pixels = int(std::lround(units ? value * windowWidth / kCanvasUnitsWide : value));
    return true;
}

// Plays single steps. It holds references only, so driver, stream and callbacks must outlive it,
// as they do within playEditorScript.
class Player {
public:
    Player(EditorDriver& driver, std::ostream& out, const ScriptAudio& audio, const ScriptAutomation& automate)
        : driver(driver), out(out), audio(audio), automate(automate)
    {
    }

    bool play(const ScriptStep& step, std::string& error)
    {
        // Puts the script's line number before the reason and returns false, so that a branch can
        // end with `return fail(...)`.
        const auto fail = [&](const std::string& reason) {
            error = "line " + std::to_string(step.line) + ": " + reason;
            return false;
        };
        const auto& w = step.words;
        int x = 0, y = 0;
        // Reads words i and i + 1 into x and y. Both are scaled by the window's width, because a
        // canvas unit has the same size in both directions.
        const auto at = [&](size_t i) {
            return position(w[i], driver.width(), x) && position(w[i + 1], driver.width(), y);
        };
        long number = 0;
        if (step.verb == "ticks") {
            if (!wholeNumber(w[0], number) || number < 0)
                return fail("ticks needs a count");
            driver.tick(int(number));
            return true;
        }
        if (step.verb == "wait") {
            if (!wholeNumber(w[0], number) || number < 0 || number > kLongestWaitMs)
                return fail("wait needs milliseconds, 0 to " + std::to_string(kLongestWaitMs));
            // Nothing is served during the sleep. The ticks after it let the editor handle what
            // arrived meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(number));
            driver.tick(kTicksAfterInput);
            return true;
        }
        if (step.verb == "move") {
            if (!at(0))
                return fail("move needs X Y");
            return input(driver.movePointer(x, y), fail);
        }
        if (step.verb == "press" || step.verb == "release") {
            // Stays 1 when the word is left out; the parser allows press and release no words or
            // one.
            long buttonNumber = 1;
            if (!w.empty() && (!wholeNumber(w[0], buttonNumber) || buttonNumber < 1))
                return fail("a button number is 1 or more");
            return input(driver.button(int(buttonNumber), step.verb == "press"), fail);
        }
        if (step.verb == "click") {
            long buttonNumber = 1;
            // at(0) also fills x and y for the calls below. Each input is followed by ticks, so
            // the editor has seen the pointer arrive before the button goes down, and a failure
            // skips the remaining inputs.
            if (!at(0) || (w.size() > 2 && (!wholeNumber(w[2], buttonNumber) || buttonNumber < 1)))
                return fail("click needs X Y [BUTTON]");
            return input(driver.movePointer(x, y), fail) && input(driver.button(int(buttonNumber), true), fail)
                && input(driver.button(int(buttonNumber), false), fail);
        }
        if (step.verb == "doubleclick") {
            // Both clicks go to the server at once, as a quick hand makes them: the idle ticks
            // between script steps can take longer than a double-click's interval.
            long buttonNumber = 1;
            if (!at(0) || (w.size() > 2 && (!wholeNumber(w[2], buttonNumber) || buttonNumber < 1)))
                return fail("doubleclick needs X Y [BUTTON]");
            const int b = int(buttonNumber);
            // All four button events share one input() call and so one set of ticks, unlike in
            // "click".
            return input(driver.movePointer(x, y), fail)
                && input(driver.button(b, true) && driver.button(b, false) && driver.button(b, true)
                             && driver.button(b, false),
                         fail);
        }
        if (step.verb == "drag")
            return drag(step, fail);
        if (step.verb == "key") {
            if (w[1] != "down" && w[1] != "up")
                return fail("key needs NAME down|up");
            return input(driver.key(w[0], w[1] == "down"), fail);
        }
        if (step.verb == "audio") {
            if (!wholeNumber(w[0], number) || number < 1)
                return fail("audio needs a number of frames");
            // An empty std::function, the default argument of playEditorScript, means that the
            // caller offers no audio.
            if (!audio)
                return fail("no audio here");
            std::string reason;
            return audio(int(number), out, reason) || fail(reason);
        }
        if (step.verb == "automate") {
            char* end = nullptr;
            const double value = std::strtod(w[1].c_str(), &end);
            // `!(value >= 0.0)` also turns away NaN, which a plain `value < 0.0` would let
            // through.
            if (!wholeNumber(w[0], number) || number < 0 || end == w[1].c_str() || *end != '\0' || !(value >= 0.0)
                || value > 1.0)
                return fail("automate needs a parameter id and a value 0..1");
            if (!automate)
                return fail("no automation here");
            std::string reason;
            if (!automate(uint32_t(number), value, reason))
                return fail(reason);
            driver.tick(kTicksAfterInput);
            return true;
        }
        if (step.verb == "focus") {
            // Without a word the step only reports: no input is made and no ticks run.
            if (w.empty()) {
                out << "focus " << driver.focusHolder() << "\n";
                return true;
            }
            if (w[0] != "host")
                return fail("focus takes nothing or \"host\"");
            driver.focusHost();
            driver.tick(kTicksAfterInput);
            return true;
        }
        if (step.verb == "shot") {
            // An empty picture is how a driver says that it cannot read the window, so it is
            // refused before anything is written.
            const std::vector<uint8_t> rgb = driver.pixels();
            if (rgb.empty() || !writeImage(w[0], driver.width(), driver.height(), rgb))
                return fail("cannot save the window to " + w[0]);
            out << "shot " << w[0] << "\n";
            return true;
        }
        // pixel
        if (!at(0) || x < 0 || y < 0 || x >= driver.width() || y >= driver.height())
            return fail("pixel needs X Y inside the window");
        const std::vector<uint8_t> rgb = driver.pixels();
        if (rgb.empty())
            return fail("the window could not be read");
        // Rows run from the top with three bytes per pixel: in a window 900 wide, (10, 2) starts
        // at (2 * 900 + 10) * 3 = 5430. The test for a point inside the window keeps the index
        // within the picture.
        const uint8_t* p = &rgb[(size_t(y) * size_t(driver.width()) + size_t(x)) * 3];
        // The position is printed as the script wrote it, so a word like "200u" keeps its unit.
        out << "pixel " << w[0] << " " << w[1] << " = " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]) << "\n";
        return true;
    }

private:
    // Common end of the pointer, button and key steps: ticks follow only when the driver took the
    // input. A template because `fail` is a lambda, whose type has no name.
    template <typename Fail>
    bool input(bool delivered, const Fail& fail)
    {
        if (!delivered)
            return fail("the input was not delivered (no XTest, an unknown key, or keys on Windows)");
        driver.tick(kTicksAfterInput);
        return true;
    }

    template <typename Fail>
    bool drag(const ScriptStep& step, const Fail& fail)
    {
        const auto& w = step.words;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        // The defaults hold for words left out. They are read by place, so giving a button means
        // giving the steps too.
        long steps = kDefaultDragSteps, buttonNumber = 1;
        if (!position(w[0], driver.width(), x0) || !position(w[1], driver.width(), y0)
            || !position(w[2], driver.width(), x1) || !position(w[3], driver.width(), y1)
            || (w.size() > 4 && (!wholeNumber(w[4], steps) || steps < 1))
            || (w.size() > 5 && (!wholeNumber(w[5], buttonNumber) || buttonNumber < 1)))
            return fail("drag needs X0 Y0 X1 Y1 [STEPS] [BUTTON]");
        if (!input(driver.movePointer(x0, y0), fail) || !input(driver.button(int(buttonNumber), true), fail))
            return false;
        // Starts at 1 because the pointer is already at the start; at i == steps, t is exactly 1
        // and the end point is hit. From 0 to 100 in 4 steps it visits 25, 50, 75 and 100. Each
        // point is worked out from the start, so rounding does not add up along the way.
        for (long i = 1; i <= steps; ++i) {
            const double t = double(i) / double(steps);
            if (!input(driver.movePointer(int(std::lround(x0 + (x1 - x0) * t)), int(std::lround(y0 + (y1 - y0) * t))),
                       fail))
                return false;
        }
        return input(driver.button(int(buttonNumber), false), fail);
    }

    EditorDriver& driver;
    std::ostream& out;
    const ScriptAudio& audio;
    const ScriptAutomation& automate;
};

} // namespace

// Appends to `steps` without clearing it. After a failure it still holds the steps read before the
// faulty line.
bool parseEditorScript(const std::string& text, std::vector<ScriptStep>& steps, std::string& error)
{
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        // Counts blank and comment lines too, so that the number in a message matches the script
        // as written.
        ++number;
        // A "#" cuts the line wherever it stands, even inside a word: "shot a#1.png" becomes "shot
        // a".
        const size_t comment = line.find('#');
        std::istringstream words(comment == std::string::npos ? line : line.substr(0, comment));
        ScriptStep step;
        step.line = number;
        // Nothing left to read means a blank line or a comment, which makes no step.
        if (!(words >> step.verb))
            continue;
        for (std::string word; words >> word;)
            step.words.push_back(word);
        const auto shape = kVerbs.find(step.verb);
        if (shape == kVerbs.end()) {
            error = "line " + std::to_string(number) + ": unknown step \"" + step.verb + "\"";
            return false;
        }
        if (step.words.size() < shape->second.minimum || step.words.size() > shape->second.maximum) {
            error = "line " + std::to_string(number) + ": wrong number of words for " + step.verb;
            return false;
        }
        steps.push_back(std::move(step));
    }
    return true;
}

// Stops at the first step that fails, with `error` set by Player::play.
bool playEditorScript(EditorDriver& driver, const std::vector<ScriptStep>& steps, std::ostream& out, std::string& error,
                      const ScriptAudio& audio, const ScriptAutomation& automate)
{
    Player player(driver, out, audio, automate);
    for (const ScriptStep& step : steps)
        if (!player.play(step, error))
            return false;
    return true;
}

} // namespace wenola::host
