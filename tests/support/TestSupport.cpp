#include "TestSupport.hpp"

#include <cstdlib>
#include <filesystem>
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

} // namespace wenola::test
