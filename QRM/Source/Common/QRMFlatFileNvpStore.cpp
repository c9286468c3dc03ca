/*
 * Keeps string properties in a text file, one key=value line each. Nothing is cached: set and
 * erase both run through rewrite, which reads the file, copies the accepted lines with one change
 * and replaces the file atomically. Load splits lines by the same rule, so both see the same
 * properties. No lock is taken here, so callers must not let two updates overlap, or one change
 * can be lost.
 */
#include "QRM/Source/Common/QRMFlatFileNvpStore.h"

#include <cerrno>
#include <string_view>
#include <system_error>

#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/root/Files.h"

namespace {

// A missing file counts as an empty store, but a failed read must stop a rewrite, which would
// otherwise replace the existing properties with almost nothing.
enum class ReadResult { kOk, kMissing, kFailed };

ReadResult readAll(const std::filesystem::path& path, std::string& out) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return ec ? ReadResult::kFailed : ReadResult::kMissing;
    auto r = kestros::root::readFile(path, QRMFlatFileNvpStore::kMaxFileBytes);
    if (!r.ok()) return ReadResult::kFailed;
    out = std::move(r.value());
    return ReadResult::kOk;
}

// Calls f(line) for every line; a last line without a line feed counts as a line too, so that
// load and rewrite agree on what the file holds.
template <class F>
void forEachLine(std::string_view text, F f) {
    // An empty text gives no call, and a final line feed adds no empty line: "a=1\n" and "a=1"
    // both give one call.
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        f(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

// A line we accept: short enough and with a key.
bool splitLine(std::string_view line, std::string_view& key, std::string_view& value) {
    if (line.size() >= QRMFlatFileNvpStore::kMaxLineSize) return false;
    // The first "=" separates, so "a=b=c" has key "a" and value "b=c". This is why isStorable
    // forbids "=" in keys only.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    key = line.substr(0, eq);
    value = line.substr(eq + 1);
    return true;
}

}  // namespace

QRMFlatFileNvpStore::QRMFlatFileNvpStore(std::filesystem::path path) : path_(std::move(path)) {}

bool QRMFlatFileNvpStore::isStorable(const std::string& key, const std::string& value) {
    // The 1 counts the "=". The bound matches splitLine, so a line that is written can also be
    // loaded.
    if (key.size() + value.size() + 1 >= kMaxLineSize) return false;
    if (key.find('=') != std::string::npos) return false;
    // The explicit length 3 keeps the null character in the searched set; a line feed inside a
    // value would split its line in two.
    for (const std::string* s : {&key, &value})
        if (s->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return false;
    return true;
}

// Adds to the map without clearing it. False can mean that nothing was read or that only some
// lines were skipped, so the map may still have gained entries.
bool QRMFlatFileNvpStore::load(std::map<std::string, std::string>& map) {
    std::string text;
    switch (readAll(path_, text)) {
    case ReadResult::kMissing:
        return true;
    case ReadResult::kFailed:
        return false;
    case ReadResult::kOk:
        break;
    }
    bool clean = true;
    forEachLine(text, [&](std::string_view line) {
        std::string_view key, value;
        // A bad line is skipped rather than ending the load, so later properties survive; the
        // next rewrite drops it.
        if (!splitLine(line, key, value)) {
            clean = false;
            return;
        }
        // For a repeated key the last line wins.
        map[std::string(key)] = std::string(value);
    });
    return clean;
}

bool QRMFlatFileNvpStore::rewrite(const std::string& key, const std::string& value, bool erasing) {
    if (!isStorable(key, value)) return false;
    std::string old;
    if (readAll(path_, old) == ReadResult::kFailed) return false;

    std::string out;
    out.reserve(old.size() + key.size() + value.size() + 2);
    bool found = false;
    forEachLine(old, [&](std::string_view line) {
        std::string_view k, v;
        if (!splitLine(line, k, v)) return;
        // Setting a=3 on the lines a=1, b=2 gives a=3, b=2: a known key keeps its place, and a new
        // one goes to the end.
        if (k == key) {
            found = true;
            if (erasing) return;
            v = value;
        }
        out.append(k).append("=").append(v).append("\n");
    });
    if (!found && !erasing) out.append(key).append("=").append(value).append("\n");

    auto made = kestros::root::createDirectories(path_.parent_path(), 0755);
    if (!made.ok()) return false;
    return kestros::root::writeFileAtomically(path_, out, 0644).ok();
}

bool QRMFlatFileNvpStore::set(const std::string& key, const std::string& value) {
    return rewrite(key, value, false);
}

bool QRMFlatFileNvpStore::erase(const std::string& key) { return rewrite(key, std::string(), true); }

bool QRMFlatFileNvpStore::eraseAll() {
    std::error_code ec;
    // A missing file is already empty and counts as success, unless the check itself failed.
    if (!std::filesystem::exists(path_, ec)) return !ec;
    return kestros::root::writeFileAtomically(path_, "", 0644).ok();
}
