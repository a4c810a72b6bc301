// The POSIX platform layer: where the data folder is, files by UTF-8 path, and opening a web
// page without a shell.
#include "tests/support/TestSupport.hpp"
#include "platform/Platform.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace wenola {
namespace {

// Sets (or, with nullopt, removes) an environment variable for the life of the object.
class ScopedEnv {
public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may stop being valid once the environment changes.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // Puts back what the constructor found: the old text, or no variable at all if there was none,
    // so one test's environment doesn't leak into the next.
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers here pass string
    // literals.
    const char* name_;
    // Stays nullopt when the variable didn't exist, which is not the same as existing with an
    // empty value.
    std::optional<std::string> old_;
};

// A file that can't be opened yields an empty string rather than an error, so a missing file shows
// up as a failed comparison in the caller.
std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

TEST(PlatformDataFolder, FollowsXdgDataHomeThenHomeThenCurrentFolder)
{
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::string folder;
    };
    const Case cases[] = {
        {"/data/x", "/home/u", "/data/x/Wenola SF2/"},
        {"/data/x/", "/home/u", "/data/x/Wenola SF2/"},   // no doubled separator
        {"relative/x", "/home/u", "/home/u/.local/share/Wenola SF2/"}, // relative XDG path ignored
        {"", "/home/u", "/home/u/.local/share/Wenola SF2/"},
        {std::nullopt, "/home/u/", "/home/u/.local/share/Wenola SF2/"},
        {std::nullopt, "", "./Wenola SF2/"},
        {std::nullopt, std::nullopt, "./Wenola SF2/"},
        {"/data/zażółć", std::nullopt, "/data/zażółć/Wenola SF2/"}, // UTF-8 passes unchanged
    };
    for (const Case& c : cases) {
        // Both variables are replaced for each case and restored at the end of the iteration, so
        // neither the user's real environment nor the previous case affects the result.
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(platform::userDataFolder(), c.folder)
            << "XDG_DATA_HOME=" << c.xdg.value_or("(unset)") << " HOME=" << c.home.value_or("(unset)");
    }
}

TEST(PlatformFiles, FoldersFilesAndReplacementByUtf8Path)
{
    const std::string base = test::makeTempFolder();
    const std::string folder = base + "Wenola SF2 żółw";
    EXPECT_TRUE(platform::makeFolder(folder));
    EXPECT_TRUE(platform::makeFolder(folder)) << "an existing folder is fine";

    // Nothing exists at this path yet, so the next check fails for want of a parent; the later
    // check on the same path needs the file written in between.
    const std::string target = folder + "/banki.txt";
    EXPECT_FALSE(platform::makeFolder(target + "/x")) << "parent missing";

    std::FILE* out = platform::openFile(target, "wb", false);
    ASSERT_NE(out, nullptr);
    std::fputs("stary", out);
    std::fclose(out);
    EXPECT_FALSE(platform::makeFolder(target)) << "a file is in the way";

    const std::string fresh = folder + "/banki.txt.nowy";
    out = platform::openFile(fresh, "wb", false);
    ASSERT_NE(out, nullptr);
    std::fputs("nowy ą", out);
    std::fclose(out);
    // The target already holds "stary" here, so this covers overwriting an existing file, not just
    // renaming to a free name.
    EXPECT_TRUE(platform::replaceFile(fresh, target));
    EXPECT_EQ(readText(target), "nowy ą");
    EXPECT_FALSE(exists(fresh));
    EXPECT_FALSE(platform::replaceFile(fresh, target)) << "the source is gone";

    EXPECT_EQ(platform::openFile(folder + "/brak.txt", "rb", true), nullptr);
}

// A stand-in for xdg-open that writes its arguments, one per line, to a file.
std::string installFakeOpener(const std::string& folder, const std::string& record)
{
    const std::string script = folder + "xdg-open";
    std::ofstream out(script);
    // The first line written is the argument count, then come the arguments. The output goes to a
    // .part file and is renamed when complete, so a reader polling for the record never sees half
    // of it.
    out << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" << record << ".part\"\nmv \"" << record << ".part\" \""
        << record << "\"\n";
    // Closing flushes the script to disk, which must happen before anything tries to run it.
    out.close();
    ::chmod(script.c_str(), 0755);
    return script;
}

// The opener runs detached; wait (bounded) for the file it leaves.
std::string waitForFile(const std::string& path)
{
    // At most 1000 waits of 10 ms, about 10 s; after that the read returns an empty string and the
    // caller's comparison fails.
    for (int i = 0; i < 1000 && !exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return readText(path);
}

TEST(PlatformWebPage, AddressReachesTheOpenerAsOneArgumentWithoutAShell)
{
    const std::string folder = test::makeTempFolder();
    const std::string record = folder + "arguments.txt";
    installFakeOpener(folder, record);
    // The trailing slash is cut off and the folder comes first, so the fake opener is found before
    // an installed one; the system folders stay on the path because the script needs mv.
    ScopedEnv path("PATH", folder.substr(0, folder.size() - 1) + ":/usr/bin:/bin");

    const std::string marker = folder + "shell-ran";
    // Spaces, quotes, a semicolon, $( ) and backticks would split the address or create the marker
    // file if a shell interpreted it.
    const std::string address =
        "https://wenola.example/wenola-midi/a b?x=1&y='2'\";touch " + marker + ";$(touch " + marker + ")`touch " + marker + "`";
    ASSERT_TRUE(platform::openWebPage(address));
    // The leading 1 is the argument count: the address arrived whole, despite its spaces.
    EXPECT_EQ(waitForFile(record), "1\n" + address + "\n");
    EXPECT_FALSE(exists(marker));
}

TEST(PlatformWebPage, FailsWhenThereIsNoOpener)
{
    const std::string empty = test::makeTempFolder();
    ScopedEnv path("PATH", empty);
    EXPECT_FALSE(platform::openWebPage("https://wenola.example/"));
}

TEST(PlatformLargeBuffer, ZeroFilledWritableAndReleased)
{
    // Sizes around the 2 MB huge-page granule, plus the empty request.
    EXPECT_EQ(platform::allocateLargeBuffer(0), nullptr);
    for (size_t bytes : {size_t(4096), (size_t(2) << 20) + 8, size_t(31) << 20}) {
        auto* memory = static_cast<double*>(platform::allocateLargeBuffer(bytes));
        ASSERT_NE(memory, nullptr) << bytes;
        const size_t count = bytes / sizeof(double);
        double sum = 0.0;
        // A step of 509 doubles is 4072 bytes, just under 4 KiB, so every full 4 KiB page is
        // sampled without reading each element.
        for (size_t i = 0; i < count; i += 509)
            sum += memory[i];
        // The last element is added separately because the stride can miss it: with 4096 bytes the
        // loop reads indices 0 and 509, while the last is 511.
        EXPECT_EQ(sum + memory[count - 1], 0.0) << bytes;
        memory[0] = 1.0;
        memory[count - 1] = 2.0;
        EXPECT_EQ(memory[0] + memory[count - 1], 3.0);
        platform::releaseLargeBuffer(memory, bytes);
    }
}

} // namespace
} // namespace wenola
