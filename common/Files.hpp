// Whole-file reading and replacing and the per-user data folder, shared by the bank list, the
// saved sets and the plug-in state. Any thread but audio.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace wenola {

// The per-user data folder with a trailing separator; created with every missing level on every
// call (an existing folder is fine, a failure is not reported). Any thread but audio.
std::string dataFolder();

// The whole file as bytes, or empty when it cannot be opened. Any thread but audio.
std::string readWholeFile(const std::string& utf8Path);

// Replaces the file with bytes in one step: the text goes to a file beside it under a name no
// other writer uses at the same time (name + "." + process id + "-" + a count + ".tmp"), which is
// renamed over the target only after a complete write, so a crash or a full disk never leaves
// the target half-written and two writers never share a temporary file. Returns false (target
// untouched, nothing left beside it) on any failure. Any thread but audio.
bool replaceWholeFile(const std::string& utf8Path, const std::string& bytes);

// A file that every instance of the user reads and changes ("banki.txt", "moje-barwy.txt").
// Each change is made under a lock that all of them take (on the file path + ".lock" beside it):
// the file is read as it is now, change edits those bytes (what other instances wrote meanwhile
// included) and returns true to have them written, and the result replaces the file as
// replaceWholeFile does before the lock is released. So a change never drops another's, and
// every writer has a temporary file of its own.
//
// updateSharedFile returns false, with the file untouched, when the lock was not had within
// kSharedFileLockWaitMs, the file is there but could not be read, or the new bytes could not be
// written; true when the change was written or change wanted nothing written. On a file system
// without locks the change is made without one. Any thread but audio; change must not take a
// lock that is held while this one is taken (the plug-in mutex is taken before, never inside).
constexpr int kSharedFileLockWaitMs = 5000;
bool updateSharedFile(const std::string& utf8Path, const std::function<bool(std::string& bytes)>& change);

// The whole shared file, read under its lock so that a read never meets a replacement half-way
// on a system that cannot rename over an open file. A missing file, or one that cannot be read,
// is empty; when the lock cannot be had the file is read without it. Any thread but audio.
std::string readSharedFile(const std::string& utf8Path);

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

// The lines of a data file that may have been edited by hand, cut at LF: without the UTF-8
// byte-order marks at a line's start (Windows editors write one at the start of the file, and
// files put together keep theirs; a line written back first would lose it on the next read),
// without the CRs at a line's end (so a line written back with LF reads the same again) and
// without the lines left empty.
template <class Visit>
void forEachFilledLine(std::string_view text, Visit&& visit)
{
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    forEachLine(text, [&](std::string_view line) {
        while (line.substr(0, kByteOrderMark.size()) == kByteOrderMark)
            line.remove_prefix(kByteOrderMark.size());
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty())
            visit(line);
    });
}

} // namespace wenola
