// The command-line words of the project's tools: "--name value" options and positional
// arguments, and number options read in full.
#pragma once

#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace wenola::host {

struct Arguments {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
};

// Every word starting with "--" (except "--help") takes the next word as its value; false with
// the reason printed when the last one has none.
inline bool parseArguments(const std::vector<std::string>& words, Arguments& out)
{
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& arg = words[i];
        if (arg.rfind("--", 0) == 0 && arg != "--help") {
            if (i + 1 >= words.size()) {
                std::cerr << "option " << arg << " needs a value\n";
                return false;
            }
            out.options[arg.substr(2)] = words[++i];
        } else {
            out.positional.push_back(arg);
        }
    }
    return true;
}

// The option's value as a number, value unchanged when the option is not given; false with the
// reason printed when the whole value is not a number.
inline bool numberOption(const Arguments& args, const std::string& name, double& value)
{
    const auto found = args.options.find(name);
    if (found == args.options.end())
        return true;
    char* end = nullptr;
    value = std::strtod(found->second.c_str(), &end);
    if (end == found->second.c_str() || *end != '\0') {
        std::cerr << "--" << name << " needs a number, not \"" << found->second << "\"\n";
        return false;
    }
    return true;
}

} // namespace wenola::host
