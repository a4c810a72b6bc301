// A plug-in state described on the command line: bank paths, drawers as
// PATH|BANK|PROGRAM and the settings text, turned into the instrument's three state texts
// ("banki", "szuflady", "ustawienia") and handed to an instance inside the framework's state
// chunk. The chunk is the one the instance itself gives, with those values replaced, so the
// framework's layout around them (markers, parameters, terminator) stays its own.
#pragma once

#include "PluginInstance.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wenola::host {

constexpr int stateDrawerCount = 4;

struct StateRequest {
    std::vector<std::string> banks;
    // Each drawer: empty optional = not given (left empty when any drawer is given).
    std::array<std::optional<std::string>, stateDrawerCount> drawers;
    std::optional<std::string> settings;

    // "N=PATH|BANK|PROGRAM" with N 0..3; false with a reason when malformed.
    bool addDrawer(const std::string& option, std::string& error);
    // Only the keys this request gives: "banki" when banks were named, "szuflady" when a drawer
    // was, "ustawienia" when settings were.
    std::map<std::string, std::string> stateTexts() const;
    // The framework restores the host parameters after the state texts, so the volume
    // parameter ("glosnosc", 100 x the last setting) must agree with the settings text or it
    // overrides the last setting: given here when the text holds all 70 numbers.
    std::map<std::string, std::string> parameterTexts() const;
};

// The state values of a chunk in the framework's layout, in chunk order; false with a reason
// when the chunk is not in that layout.
bool chunkStateValues(const std::vector<uint8_t>& chunk, std::vector<std::pair<std::string, std::string>>& values,
                      std::string& error);

// chunk with the given state values and parameter values (by symbol) replaced; every key must
// already be in the chunk and no value may hold a byte the layout uses as a separator.
bool replaceChunkValues(const std::vector<uint8_t>& chunk, const std::map<std::string, std::string>& states,
                        const std::map<std::string, std::string>& parameters, std::vector<uint8_t>& out,
                        std::string& error);

// Restores the request into the instance (host thread, before processing starts) and checks that
// every bank named is in the library and every drawer named was filled; false with a reason
// otherwise.
bool applyStateRequest(PluginInstance& instance, const StateRequest& request, std::string& error);

} // namespace wenola::host
