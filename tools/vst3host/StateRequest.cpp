/*
 * Builds a plug-in state from a request and puts it into a running instance. The request is first
 * rendered as texts keyed by name; the instance's current chunk is then cut into strings, the
 * matching values are exchanged, and the strings are joined again and handed back. Afterwards the
 * state is read a second time and compared with the request, since acceptance of the chunk alone
 * does not prove that banks and drawers were loaded. Chunk parsing is shared by the writing and
 * the checking side, so both depend on the same markers and separator bytes. Failures return false
 * with a reason in the error string.
 */
#include "StateRequest.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <sstream>

namespace wenola::host {

namespace {

const char* const stateBegin = "__dpf_state_begin__";
const char* const stateEnd = "__dpf_state_end__";
const char* const parametersBegin = "__dpf_parameters_begin__";
const char* const parametersEnd = "__dpf_parameters_end__";
const char* const volumeParameter = "glosnosc";
// The loop in parameterTexts reads exactly this many numbers and keeps the last, so the count also
// fixes which setting is taken as the volume.
constexpr int settingCount = 70;
constexpr double volumeParameterScale = 100.0;
constexpr uint8_t chunkTerminator = 0xFE;
constexpr uint8_t chunkSeparator = 0x00;
constexpr uint8_t frameworkJoiner = 0xFF; // the framework joins with it before turning it into 0

// The 0-ended strings before the terminator.
bool chunkStrings(const std::vector<uint8_t>& chunk, std::vector<std::string>& strings, std::string& error)
{
    // The first terminator byte ends the data, and whatever follows it is ignored. Text in UTF-8
    // cannot hold this byte, so it does not cut a string short.
    const auto terminator = std::find(chunk.begin(), chunk.end(), chunkTerminator);
    if (terminator == chunk.end()) {
        error = "the state chunk has no terminator";
        return false;
    }
    std::string current;
    for (auto it = chunk.begin(); it != terminator; ++it) {
        if (*it == chunkSeparator) {
            strings.push_back(current);
            current.clear();
        } else {
            current += char(*it);
        }
    }
    // Text left over here had no 0 before the terminator. For example 'a' 00 'b' FE yields "a" and
    // then fails on "b", rather than passing on a string that may be cut off.
    if (!current.empty()) {
        error = "the state chunk's last string is not ended";
        return false;
    }
    return true;
}

// Index range [first, last) of the key/value strings of a section.
bool section(const std::vector<std::string>& strings, const char* beginMarker, const char* endMarker,
             std::size_t& first, std::size_t& last, std::string& error)
{
    const auto begin = std::find(strings.begin(), strings.end(), beginMarker);
    const auto end = std::find(strings.begin(), strings.end(), endMarker);
    // The missing-marker tests must come before the arithmetic on the iterators. An odd number of
    // strings between the markers means a key without a value; rejecting it here lets callers step
    // by two and read i + 1 without a further check.
    if (begin == strings.end() || end == strings.end() || end < begin || (end - begin - 1) % 2 != 0) {
        error = std::string("the state chunk has no well-formed section ") + beginMarker;
        return false;
    }
    // The range leaves out both markers. With the begin marker at 0 and the end marker at 5, first
    // is 1 and last is 5, which covers two pairs.
    first = std::size_t(begin - strings.begin()) + 1;
    last = std::size_t(end - strings.begin());
    return true;
}

// Empty lines in the middle are kept, because a drawer's number is its line position, but a final
// line break adds no extra entry. For example "a\n\nb\n" gives "a", "" and "b", and an empty text
// gives no lines.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

} // namespace

// Parses and checks the whole option before storing it, so a rejected one leaves the drawers as
// they were. Giving the same drawer number again replaces the earlier line.
bool StateRequest::addDrawer(const std::string& option, std::string& error)
{
    const std::size_t equals = option.find('=');
    const std::string index = option.substr(0, equals);
    // The length test keeps the index to one digit, so "12=..." is refused instead of being read
    // as drawer 1. The comparison with '0' + stateDrawerCount works only while the count is at
    // most 10.
    if (equals == std::string::npos || index.size() != 1 || index[0] < '0' || index[0] >= '0' + stateDrawerCount) {
        error = "a drawer is given as N=PATH|BANK|PROGRAM with N 0.." + std::to_string(stateDrawerCount - 1) +
                ", not \"" + option + "\"";
        return false;
    }
    const std::string line = option.substr(equals + 1);
    // The numbers follow the last two '|'; the path before them may hold '|' itself.
    const std::size_t last = line.rfind('|');
    // Without the test for 0, last - 1 would wrap round to the largest size and the search would
    // find the same '|' again. For "/a|b.sf2|0|5" the two marks found are those before 0 and
    // before 5, leaving the path "/a|b.sf2".
    const std::size_t before = last == std::string::npos || last == 0 ? std::string::npos : line.rfind('|', last - 1);
    const auto isNumber = [](const std::string& text) {
        // One leading sign is accepted, but a sign alone or an empty text is not a number, since
        // at least one digit must follow.
        std::size_t start = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
        return text.size() > start &&
               std::all_of(text.begin() + std::ptrdiff_t(start), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // A mark at position 0 would mean an empty path, so it is refused along with missing or
    // non-numeric fields.
    if (before == std::string::npos || before == 0 || !isNumber(line.substr(before + 1, last - before - 1)) ||
        !isNumber(line.substr(last + 1))) {
        error = "drawer " + index + " needs PATH|BANK|PROGRAM with whole numbers, not \"" + line + "\"";
        return false;
    }
    // Drawers are stored one per line, so a line break in the path would push the later drawers to
    // wrong numbers.
    if (line.find('\n') != std::string::npos) {
        error = "drawer " + index + ": a path cannot hold a line break";
        return false;
    }
    drawers[std::size_t(index[0] - '0')] = line;
    return true;
}

std::map<std::string, std::string> StateRequest::stateTexts() const
{
    std::map<std::string, std::string> texts;
    if (!banks.empty()) {
        std::string text;
        for (const auto& path : banks)
            text += path + "\n";
        texts["banki"] = text;
    }
    // One given drawer is enough to write all of them, because position decides which drawer a
    // line belongs to. With only drawer 2 given, the text is two empty lines, its own line, then
    // an empty one.
    if (std::any_of(drawers.begin(), drawers.end(), [](const auto& d) { return bool(d); })) {
        std::string text;
        for (const auto& drawer : drawers)
            text += drawer.value_or("") + "\n";
        texts["szuflady"] = text;
    }
    // Tests whether settings were given, not whether they hold text, so an empty settings text is
    // still passed on.
    if (settings)
        texts["ustawienia"] = *settings;
    return texts;
}

std::map<std::string, std::string> StateRequest::parameterTexts() const
{
    if (!settings)
        return {};
    // Read as the plug-in reads the text: C conventions, 32-bit floats, up to the first failure.
    std::istringstream in(*settings);
    in.imbue(std::locale::classic());
    // The variable is overwritten on each round, so after the loop it holds the last of the
    // counted numbers. Too few numbers or an unreadable one gives an empty map, and the host
    // parameter is then left as the chunk has it; numbers beyond the count are not read.
    float value = 0.0f;
    for (int i = 0; i < settingCount; ++i)
        if (!(in >> value))
            return {};
    char text[32];
    // Widens to double before scaling, and nine significant digits keep the float's rounding
    // visible: 0.5 becomes "50", while 0.8 becomes "80.0000012".
    std::snprintf(text, sizeof text, "%.9g", double(value) * volumeParameterScale);
    return {{volumeParameter, text}};
}

bool chunkStateValues(const std::vector<uint8_t>& chunk, std::vector<std::pair<std::string, std::string>>& values,
                      std::string& error)
{
    std::vector<std::string> strings;
    std::size_t first = 0, last = 0;
    if (!chunkStrings(chunk, strings, error) || !section(strings, stateBegin, stateEnd, first, last, error))
        return false;
    // Cleared only after the chunk has parsed, so on failure the caller's list keeps its old
    // content.
    values.clear();
    for (std::size_t i = first; i < last; i += 2)
        values.emplace_back(strings[i], strings[i + 1]);
    return true;
}

// Works on the list of strings and writes the output only after both sections have been handled,
// so a failure leaves out untouched. Values are exchanged in place and no string is added or
// removed, which keeps the markers, the other keys and their order as the instance gave them.
bool replaceChunkValues(const std::vector<uint8_t>& chunk, const std::map<std::string, std::string>& states,
                        const std::map<std::string, std::string>& parameters, std::vector<uint8_t>& out,
                        std::string& error)
{
    std::vector<std::string> strings;
    if (!chunkStrings(chunk, strings, error))
        return false;
    const auto replace = [&](const std::map<std::string, std::string>& values, const char* beginMarker,
                             const char* endMarker) {
        // Returns before the section is looked up, so a chunk without a parameter section is still
        // accepted when there are no parameters to replace.
        if (values.empty())
            return true;
        std::size_t first = 0, last = 0;
        if (!section(strings, beginMarker, endMarker, first, last, error))
            return false;
        for (const auto& [key, value] : values) {
            // A 0 inside a value would split it in two and shift the key/value pairs after it, and
            // a terminator would end the chunk early. The joiner is refused as well because the
            // framework turns it into a 0.
            const bool separatorInside = std::any_of(value.begin(), value.end(), [](char c) {
                return uint8_t(c) == chunkSeparator || uint8_t(c) == chunkTerminator || uint8_t(c) == frameworkJoiner;
            });
            if (separatorInside) {
                error = "the value of \"" + key + "\" holds a byte the state chunk uses as a separator";
                return false;
            }
            bool found = false;
            // The search goes on after a match, so a key that occurs twice gets the new value in
            // both places.
            for (std::size_t i = first; i < last; i += 2)
                if (strings[i] == key) {
                    strings[i + 1] = value;
                    found = true;
                }
            if (!found) {
                error = "the plug-in's state has no key \"" + key + "\"";
                return false;
            }
        }
        return true;
    };
    if (!replace(states, stateBegin, stateEnd) || !replace(parameters, parametersBegin, parametersEnd))
        return false;
    out.clear();
    for (const auto& s : strings) {
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(chunkSeparator);
    }
    // The closing pair is the terminator followed by one more 0. Bytes that came after the
    // terminator in the input chunk are not carried over.
    out.push_back(chunkTerminator);
    out.push_back(chunkSeparator);
    return true;
}

bool applyStateRequest(PluginInstance& instance, const StateRequest& request, std::string& error)
{
    const auto texts = request.stateTexts();
    // A request that names nothing succeeds without reading or changing the instance's state.
    if (texts.empty())
        return true;
    // The instance's own chunk serves as the template, so keys the request does not mention go
    // back with their current values.
    const auto fresh = instance.state();
    if (!fresh) {
        error = "the plug-in refused to give its state";
        return false;
    }
    std::vector<uint8_t> chunk;
    if (!replaceChunkValues(*fresh, texts, request.parameterTexts(), chunk, error))
        return false;
    if (instance.setState(chunk) != V3_OK) {
        error = "the plug-in refused the state";
        return false;
    }
    // A bank that cannot be read is skipped, and a drawer whose bank cannot be read or has no
    // such preset ends up empty, without a word from the plug-in: read both back so that is
    // not taken for success.
    const auto answer = instance.state();
    std::vector<std::pair<std::string, std::string>> values;
    if (!answer || !chunkStateValues(*answer, values, error)) {
        error = "the plug-in's state cannot be read back: " + error;
        return false;
    }
    std::vector<std::string> drawerLines, bankLines;
    for (const auto& [key, value] : values) {
        if (key == "szuflady")
            drawerLines = lines(value);
        else if (key == "banki")
            bankLines = lines(value);
    }
    // Paths are compared as exact text, so this relies on the plug-in giving a bank back with the
    // same spelling it was given. Banks that are in the state but not in the request are no error.
    for (const auto& path : request.banks)
        if (std::find(bankLines.begin(), bankLines.end(), path) == bankLines.end()) {
            error = "the bank " + path + " was not added: it cannot be read";
            return false;
        }
    for (int d = 0; d < stateDrawerCount; ++d) {
        const auto& asked = request.drawers[std::size_t(d)];
        // A drawer counts as filled when its line exists and is not empty; a state text with fewer
        // lines than drawers is treated as empty ones. The content is not compared with what was
        // asked, and drawers that were not asked for are not judged.
        const bool filled = std::size_t(d) < drawerLines.size() && !drawerLines[std::size_t(d)].empty();
        if (asked && !filled) {
            error = "drawer " + std::to_string(d) + " stayed empty: the bank cannot be read or has no such preset (" +
                    *asked + ")";
            return false;
        }
    }
    return true;
}

} // namespace wenola::host
