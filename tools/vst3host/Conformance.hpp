// The `check` command: what a strict host verifies before it trusts a plug-in. Each area runs
// on a fresh instance and lists the faults it found.
#pragma once

#include "Module.hpp"

#include <iosfwd>
#include <string>
#include <vector>

namespace wenola::host {

struct CheckArea {
    std::string name;
    std::vector<std::string> faults;
};

// Runs every area on the module's audio module class.
std::vector<CheckArea> checkModule(const Module& module);

// One line per area ("ok" or "FAULTS" with the faults indented below) and a closing count.
// Returns the number of faults.
std::size_t printCheck(std::ostream& out, const std::vector<CheckArea>& areas);

} // namespace wenola::host
