/*
 * Turns the instance's state texts into one byte string and back, and keeps that string in a file.
 * Restoring parses the whole file before the core receives anything. Saving formats the core's
 * current texts and compares them with the bytes last read or written, so an unchanged state costs
 * no write. The idle call limits how often this comparison is made.
 */
#include "plugin/StandaloneState.hpp"

#include "common/Files.hpp"
#include "platform/Platform.hpp"

#include <utility>

namespace wenola {

namespace {

constexpr const char* kHeaderLine = "wenola-sf2-stan 1";
constexpr const char* kKeys[kStandaloneStateKeyCount] = {kStateBanks, kStateDrawers, kStateSettings};

// The decimal digits of a byte count, as the file writes them: at least one, no sign, no more
// than a state text may have.
bool parseByteCount(const std::string& digits, size_t& count)
{
    // Nine digits reach 999999999 at most, so the sum below cannot overflow before it meets the
    // kMostStateBytes limit.
    if (digits.empty() || digits.size() > 9)
        return false;
    count = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        count = count * 10 + size_t(c - '0');
    }
    return count <= kMostStateBytes;
}

} // namespace

std::string formatStandaloneState(const StandaloneStateTexts& state)
{
    std::string bytes = std::string(kHeaderLine) + "\n";
    for (int k = 0; k < kStandaloneStateKeyCount; ++k)
        bytes += std::string(kKeys[k]) + " " + std::to_string(state.texts[k].size()) + "\n" + state.texts[k] + "\n";
    return bytes;
}

bool parseStandaloneState(const std::string& bytes, StandaloneStateTexts& out, bool (&present)[kStandaloneStateKeyCount],
                          std::string* failure)
{
    auto fail = [&](const char* reason) {
        if (failure != nullptr)
            *failure = reason;
        return false;
    };
    StandaloneStateTexts read;
    bool seen[kStandaloneStateKeyCount] = {};
    size_t at = bytes.find('\n');
    if (at == std::string::npos || bytes.compare(0, at, kHeaderLine) != 0)
        return fail("to nie jest plik stanu Wenola SF2");
    ++at;
    while (at < bytes.size()) {
        const size_t lineEnd = bytes.find('\n', at);
        if (lineEnd == std::string::npos)
            return fail("plik urywa się w nagłówku tekstu");
        const std::string line = bytes.substr(at, lineEnd - at);
        const size_t space = line.find(' ');
        size_t count = 0;
        if (space == std::string::npos || !parseByteCount(line.substr(space + 1), count))
            return fail("zły nagłówek tekstu");
        const size_t textStart = lineEnd + 1;
        // lineEnd lies inside bytes, so the subtraction cannot wrap. A count of 5 needs 6 bytes
        // left, the last being the closing line feed, and the size test must come first to keep
        // the index in range.
        if (count + 1 > bytes.size() - textStart || bytes[textStart + count] != '\n')
            return fail("plik urywa się w środku tekstu");
        const std::string key = line.substr(0, space);
        for (int k = 0; k < kStandaloneStateKeyCount; ++k)
            if (key == kKeys[k]) {
                if (seen[k])
                    return fail("tekst powtórzony");
                seen[k] = true;
                read.texts[k] = bytes.substr(textStart, count);
            }
        at = textStart + count + 1;
    }
    // Reached only when every section has parsed, so a failure leaves out and present untouched.
    out = std::move(read);
    for (int k = 0; k < kStandaloneStateKeyCount; ++k)
        present[k] = seen[k];
    return true;
}

StandaloneState::StandaloneState(InstrumentCore& instrument, std::string path)
    : core(instrument), filePath(std::move(path))
{
}

StandaloneState::Restored StandaloneState::restore(std::string* failure)
{
    if (!platform::pathExists(filePath))
        return Restored::FirstRun;
    const std::string bytes = readWholeFile(filePath);
    StandaloneStateTexts state;
    bool present[kStandaloneStateKeyCount] = {};
    if (!parseStandaloneState(bytes, state, present, failure)) {
        // The next save replaces the file: the user's broken one stays beside it.
        replaceWholeFile(filePath + kBrokenStateSuffix, bytes);
        return Restored::Broken;
    }
    // A text the file lacks is not sent, so the core keeps what it has for that key.
    for (int k = 0; k < kStandaloneStateKeyCount; ++k)
        if (present[k])
            core.setState(kKeys[k], state.texts[k].c_str());
    // These are the file's own bytes, not the core's answer: if the core formats the restored
    // state differently, the next look writes it.
    lastBytes = bytes;
    return Restored::Restored;
}

StandaloneStateTexts StandaloneState::current() const
{
    StandaloneStateTexts state;
    for (int k = 0; k < kStandaloneStateKeyCount; ++k)
        state.texts[k] = core.getState(kKeys[k]);
    return state;
}

bool StandaloneState::saveIfChanged()
{
    const std::string bytes = formatStandaloneState(current());
    if (bytes == lastBytes)
        return true;
    if (!replaceWholeFile(filePath, bytes))
        return false;
    // Set only after a successful write, so a failed one still counts as a change next time.
    lastBytes = bytes;
    return true;
}

bool StandaloneState::idle(double nowSeconds)
{
    if (looked && nowSeconds - lastLookSeconds < kSecondsBetweenLooks)
        return true;
    looked = true;
    // Noted before saving, so a failed write also waits for the next look. After a look at 10.0, a
    // call at 10.4 returns true without comparing and one at 11.0 looks again.
    lastLookSeconds = nowSeconds;
    return saveIfChanged();
}

} // namespace wenola
