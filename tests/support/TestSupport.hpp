// Helpers shared by the test executables.
#pragma once

#include <string>

namespace wenola::test {

// A fresh, empty temporary folder (with a trailing '/') removed at process exit.
std::string makeTempFolder();

// Points the per-user data folder of this process at a fresh temporary folder, so no test
// ever touches the real user's banks or saved sets. Returns the data folder path.
std::string useTemporaryDataFolder();

// The seed of a test's random fixtures: WENOLA_TEST_SEED when set, else a fresh one, printed
// once (with `what`) so a failure can be replayed.
unsigned testSeed(const char* what);

} // namespace wenola::test
