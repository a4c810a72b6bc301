/*
 * Makes throwaway folders for tests and records each path in one function-local static, whose
 * destructor deletes them at normal process exit. A data folder is such a folder with
 * XDG_DATA_HOME pointed at it, and the random seed is likewise fixed once per process.
 */
#include "TestSupport.hpp"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <stdexcept>
#include <vector>

namespace wenola::test {

namespace {
struct TempFolders {
    std::vector<std::string> paths;
    ~TempFolders()
    {
        std::error_code ignored;
        for (const auto& p : paths)
            std::filesystem::remove_all(p, ignored);
    }
};
TempFolders& tempFolders()
{
    static TempFolders folders;
    return folders;
}
} // namespace

std::string makeTempFolder()
{
    // mkdtemp overwrites the six X in place, so the pattern must be a mutable string and
    // afterwards holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "wenola-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    tempFolders().paths.push_back(pattern);
    return pattern + "/";
}

std::string useTemporaryDataFolder()
{
    const std::string base = makeTempFolder();
    setenv("XDG_DATA_HOME", base.c_str(), 1);
    return base + "Wenola SF2/";
}

unsigned testSeed(const char* what)
{
    // Chosen on the first call, so later callers share the seed and only the first caller's label
    // is printed.
    static const unsigned seed = [] {
        const char* fixed = std::getenv("WENOLA_TEST_SEED");
        return fixed ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
    }();
    static bool told = false;
    if (!told) {
        std::cout << what << " seed (WENOLA_TEST_SEED): " << seed << "\n";
        told = true;
    }
    return seed;
}

} // namespace wenola::test
