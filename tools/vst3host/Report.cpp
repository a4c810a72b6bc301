/*
 * Writes what a module and a plug-in instance report about themselves as indented text. The module
 * and instance printers only query const objects and stream the answers, while the latency printer
 * changes the instance's processing state, because it sets the instance up and activates it first.
 * Small helpers turn numeric codes and flag words into text, and a separate one makes a raw state
 * chunk legible. Values the plug-in declines to give are printed as a marker instead of ending the
 * report.
 */
#include "Report.hpp"

#include "Text.hpp"

#include <cstdio>
#include <ostream>

namespace wenola::host {

namespace {
constexpr int16_t midiChannels = 16;
constexpr int16_t midiControllers = 128;

// An unknown media or direction code prints as "?" instead of being forced into one of the known
// kinds.
const char* mediaName(int32_t media) { return media == V3_AUDIO ? "audio" : media == V3_EVENT ? "event" : "?"; }
const char* directionName(int32_t direction) { return direction == V3_INPUT ? "input" : direction == V3_OUTPUT ? "output" : "?"; }

std::string hexFlags(uint32_t flags)
{
    // The longest result is "0x" plus eight hex digits and the ending 0, 11 characters, so 16 is
    // enough.
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", flags);
    return text;
}
} // namespace

std::string busFlagsText(uint32_t flags)
{
    // The hex value comes first and holds the whole word, so a bit without a name below still
    // shows in the report.
    std::string text = hexFlags(flags);
    if (flags & V3_DEFAULT_ACTIVE)
        text += " default-active";
    if (flags & V3_IS_CONTROL_VOLTAGE)
        text += " control-voltage";
    return text;
}

std::string parameterFlagsText(int32_t flags)
{
    // The table's order is the order of the names in the output. A new flag needs only a new row,
    // since the loop tests whatever the table holds.
    static const struct {
        int32_t bit;
        const char* name;
    } names[] = {{V3_PARAM_CAN_AUTOMATE, "automatable"}, {V3_PARAM_READ_ONLY, "read-only"},
                 {V3_PARAM_WRAP_AROUND, "wrap-around"},  {V3_PARAM_IS_LIST, "list"},
                 {V3_PARAM_IS_HIDDEN, "hidden"},         {V3_PARAM_PROGRAM_CHANGE, "program-change"},
                 {V3_PARAM_IS_BYPASS, "bypass"}};
    std::string text = hexFlags(uint32_t(flags));
    for (const auto& n : names)
        if (flags & n.bit)
            text += std::string(" ") + n.name;
    return text;
}

// Separators become line breaks, so a real line break inside a string has to be shown as the two
// characters \n to stay distinguishable. For example the bytes 'a' 00 'b' 0A FE come out as "a", a
// new line, then "b\n\xFE". Bytes from 0x80 to 0xFD pass through unchanged, which keeps UTF-8 text
// readable; 0xFE and 0xFF cannot occur in UTF-8 and are escaped.
std::string chunkText(const std::vector<uint8_t>& chunk)
{
    std::string text;
    for (const uint8_t byte : chunk) {
        if (byte == 0) {
            text += '\n';
        } else if (byte == '\n') {
            text += "\\n";
        } else if (byte < 0x20 || byte == 0x7F || byte == 0xFE || byte == 0xFF) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        } else {
            text += char(byte);
        }
    }
    return text;
}

void printModule(std::ostream& out, const Module& module)
{
    const FactoryInfo& factory = module.factoryInfo();
    out << "factory: vendor \"" << factory.vendor << "\", url \"" << factory.url << "\", email \"" << factory.email
        << "\", flags " << hexFlags(uint32_t(factory.flags)) << "\n";
    out << "classes: " << module.classes().size() << "\n";
    for (const ClassInfo& c : module.classes()) {
        out << "  class \"" << c.name << "\"\n";
        out << "    category: " << c.category << "\n";
        out << "    class id: " << classIdText(c.classId) << "\n";
        out << "    cardinality: " << c.cardinality << "\n";
        // These fields are printed only when the class information says it has them, so a class
        // with the basic record alone gets a shorter entry.
        if (c.hasInfo2) {
            out << "    sub-categories: " << c.subCategories << "\n";
            out << "    vendor: " << c.vendor << "\n";
            out << "    version: " << c.version << "\n";
            out << "    sdk version: " << c.sdkVersion << "\n";
            out << "    class flags: " << hexFlags(c.classFlags) << "\n";
        }
    }
}

void printInstance(std::ostream& out, const PluginInstance& instance)
{
    out << "controller: " << (instance.separateController() ? "separate object" : "part of the component")
        << ", class id " << classIdText(instance.controllerClassId()) << "\n";
    out << "buses:\n";
    // Goes through the four pairs of media and direction. A pair without buses still prints its
    // line with a count of 0.
    for (const int32_t media : {V3_AUDIO, V3_EVENT})
        for (const int32_t direction : {V3_INPUT, V3_OUTPUT}) {
            const auto list = instance.buses(media, direction);
            out << "  " << mediaName(media) << " " << directionName(direction) << ": " << list.size() << "\n";
            for (std::size_t i = 0; i < list.size(); ++i)
                out << "    [" << i << "] \"" << list[i].name << "\", " << list[i].channelCount << " channel(s), "
                    << (list[i].busType == V3_MAIN ? "main" : "aux") << ", flags " << busFlagsText(list[i].flags)
                    << "\n";
        }

    const auto parameters = instance.parameters();
    out << "parameters: " << parameters.size() << "\n";
    for (const ParameterInfo& p : parameters) {
        out << "  id " << p.id << ": \"" << p.title << "\" short \"" << p.shortTitle << "\" units \"" << p.units
            << "\"\n";
        // The text comes from the instance itself for the normalised default. An empty answer
        // becomes "(refused)", so one parameter without a text does not stop the listing.
        const std::string defaultText = instance.valueText(p.id, p.defaultNormalised).value_or("(refused)");
        out << "    steps " << p.stepCount << ", default " << p.defaultNormalised << " (\"" << defaultText
            << "\", plain " << instance.normalisedToPlain(p.id, p.defaultNormalised) << "), unit " << p.unitId
            << ", flags " << parameterFlagsText(p.flags) << "\n";
        // Besides the current value, the texts at both ends of the normalised range show which
        // span the parameter covers in its own units.
        out << "    now " << instance.normalised(p.id) << ", text at 0 \"" << instance.valueText(p.id, 0.0).value_or("(refused)")
            << "\", at 1 \"" << instance.valueText(p.id, 1.0).value_or("(refused)") << "\"\n";
    }

    // Leaves the function, so anything added after the mapping list would be skipped for an
    // instance without a mapping. New sections belong above this test.
    if (!instance.hasMidiMapping()) {
        out << "midi mapping: none\n";
        return;
    }
    out << "midi mapping (bus 0; the same on every channel unless listed per channel):\n";
    for (int16_t cc = 0; cc < midiControllers; ++cc) {
        // Channel 0 is the reference the other fifteen are compared with. The results are
        // optionals, so "no mapping" on two channels counts as equal, and the comparison stops at
        // the first channel that differs.
        const auto first = instance.midiMapping(0, 0, cc);
        bool same = true;
        for (int16_t channel = 1; channel < midiChannels && same; ++channel)
            same = instance.midiMapping(0, channel, cc) == first;
        // A controller that is unmapped on all channels is the same everywhere but has no id, so
        // it meets neither branch and prints nothing. This keeps the list to controllers that
        // matter.
        if (same && first) {
            out << "  controller " << cc << " -> id " << *first << "\n";
        } else if (!same) {
            // Channels are 0..15 in the queries but counted from 1 in the text, so the first id
            // after the colon belongs to channel 0. A dash holds the place of an unmapped channel,
            // which keeps the sixteen columns aligned with their numbers.
            out << "  controller " << cc << " -> per channel 1..16:";
            for (int16_t channel = 0; channel < midiChannels; ++channel) {
                const auto id = instance.midiMapping(0, channel, cc);
                out << " " << (id ? std::to_string(*id) : std::string("-"));
            }
            out << "\n";
        }
    }
}

bool printLatency(std::ostream& out, PluginInstance& instance, double sampleRate)
{
    constexpr int32_t blockFrames = 512;
    // The order matters: set-up comes before activation, and the short circuit means activation is
    // not tried once set-up has been refused. The latency is read only while the instance is
    // active.
    if (instance.setupProcessing(sampleRate, blockFrames) != V3_OK || instance.setActive(true) != V3_OK)
        return false;
    out << "latency: " << instance.latencySamples() << " samples at " << sampleRate << " Hz\n";
    instance.setActive(false);
    return true;
}

} // namespace wenola::host
