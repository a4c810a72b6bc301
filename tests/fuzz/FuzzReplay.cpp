// Replays every file of the given folders (or the given files) through the fuzz target once.
// Exits non-zero when a folder is missing; a sanitizer stops the program at the first fault.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Targets that prepare something once define it; libFuzzer calls it before the first input.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    // Named before the target prepares itself, which may change the working folder.
    std::vector<fs::path> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(fs::absolute(argv[i]));
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize(&argc, &argv);
    size_t replayed = 0;
    for (const fs::path& argument : arguments) {
        std::vector<fs::path> files;
        if (fs::is_directory(argument)) {
            for (const fs::directory_entry& entry : fs::directory_iterator(argument))
                if (entry.is_regular_file() && entry.path().filename().string()[0] != '.' &&
                    entry.path().extension() != ".md")
                    files.push_back(entry.path());
        } else if (fs::is_regular_file(argument)) {
            files.push_back(argument);
        } else {
            std::fprintf(stderr, "no such file or folder: %s\n", argument.c_str());
            return 1;
        }
        for (const fs::path& file : files) {
            std::ifstream in(file, std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // A private copy of exactly the file's size, so a read past the end is caught.
            std::vector<uint8_t> exact(bytes);
            exact.shrink_to_fit();
            LLVMFuzzerTestOneInput(exact.data(), exact.size());
            ++replayed;
        }
    }
    std::printf("replayed %zu inputs\n", replayed);
    return replayed > 0 ? 0 : 1;
}
