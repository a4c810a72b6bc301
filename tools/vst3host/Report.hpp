// Human-readable descriptions of what a plug-in shows a host (the `info` command).
#pragma once

#include "Module.hpp"
#include "PluginInstance.hpp"

#include <iosfwd>
#include <string>

namespace wenola::host {

void printModule(std::ostream& out, const Module& module);
void printInstance(std::ostream& out, const PluginInstance& instance);
// Sets the instance up for sampleRate, activates it, prints the latency it reports
// ("latency: 1056 samples at 48000 Hz") and deactivates it. False when it refused the set-up.
bool printLatency(std::ostream& out, PluginInstance& instance, double sampleRate);
std::string busFlagsText(uint32_t flags);
std::string parameterFlagsText(int32_t flags);
// The state chunk with each 0-separated string on its own line; control characters escaped.
std::string chunkText(const std::vector<uint8_t>& chunk);

} // namespace wenola::host
