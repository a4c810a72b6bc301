// Whole-file reading and replacing and the per-user data folder, shared by the bank list, the
// saved sets and the plug-in state. Any thread but audio.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wenola {

// The per-user data folder with a trailing separator; created with every missing level on every
// call (an existing folder is fine, a failure is not reported). Any thread but audio.
std::string dataFolder();

// The whole file as bytes, or empty when it cannot be opened. Any thread but audio.
std::string readWholeFile(const std::string& utf8Path);

// Replaces the file with bytes in one step: the text goes to a file beside it (name + ".tmp"),
// which is renamed over the target only after a complete write, so a crash or a full disk never
// leaves the target half-written. Returns false (target untouched) on any failure. Any thread
// but audio.
bool replaceWholeFile(const std::string& utf8Path, const std::string& bytes);

// Cuts text at every LF and drops one CR at the end of each piece. Empty pieces are kept; a
// final LF gives no extra empty piece.
std::vector<std::string> splitLines(const std::string& text);

// The same pieces handed to visit one by one as views into text, in one pass and without a copy.
template <class Visit>
void forEachLine(std::string_view text, Visit&& visit)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start && text[end - 1] == '\r')
            --end;
        visit(text.substr(start, end - start));
        start = next;
    }
}

} // namespace wenola
