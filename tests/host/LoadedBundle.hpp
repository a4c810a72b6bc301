// A bundle loaded once per test program with one instance of its audio module class; tests
// skip with a clear message when the bundle was not built (WENOLA_BUILD_PLUGIN=OFF).
#pragma once

#include "Module.hpp"
#include "PluginInstance.hpp"
#include "StateRequest.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace wenola::test {

struct LoadedBundle {
    bool built = false;
    std::unique_ptr<host::Module> module;
    std::string error;

    explicit LoadedBundle(const std::string& bundlePath)
    {
        // The plug-in reads and writes its bank list in the data folder: never the user's.
        useTemporaryDataFolder();
        built = std::filesystem::exists(host::Module::binaryPath(bundlePath));
        if (built)
            module = host::Module::load(bundlePath, error);
        else
            error = "bundle not built (WENOLA_BUILD_PLUGIN=OFF?): " + bundlePath;
    }

    std::unique_ptr<host::PluginInstance> newInstance()
    {
        std::string reason;
        auto instance = host::PluginInstance::create(*module, reason);
        EXPECT_TRUE(instance) << reason;
        return instance;
    }
};

// The value of one state key in the chunk the instance gives now.
inline std::string stateValue(const host::PluginInstance& instance, const std::string& key)
{
    std::vector<std::pair<std::string, std::string>> values;
    std::string error;
    const auto chunk = instance.state();
    EXPECT_TRUE(chunk && host::chunkStateValues(*chunk, values, error)) << error;
    for (const auto& [k, v] : values)
        if (k == key)
            return v;
    ADD_FAILURE() << "no state value " << key;
    return {};
}

#define WENOLA_REQUIRE_BUNDLE(loaded)                                                                                  \
    do {                                                                                                               \
        if (!(loaded).built)                                                                                           \
            GTEST_SKIP() << (loaded).error;                                                                            \
        ASSERT_TRUE((loaded).module) << (loaded).error;                                                                \
    } while (false)

} // namespace wenola::test
