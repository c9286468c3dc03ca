/*
 * Reads a bundle's table file into a map from key to names, checks table file names, and answers
 * SID lookups from such a file. loadBundleTable keeps nothing between calls and reads the file
 * each time; SidTableCache calls it on a miss and stores the answer, so a path must be set before
 * the first lookup.
 */
#include "Telvane/Source/CarrierBundles/BundleTables.h"

#include <cstdlib>
#include <fstream>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "kestros/fku/Strings.h"

namespace {

// Made per use: the log server (and its levels) may be replaced, as tests do.
fku::StaticLogger log() { return makeStaticLogger("cb.tables"); }

std::string trim(const std::string& text, const char* chars) {
    const size_t begin = text.find_first_not_of(chars);
    if (begin == std::string::npos) return {};
    const size_t end = text.find_last_not_of(chars);
    return text.substr(begin, end - begin + 1);
}

// The "\r" lets files with CRLF line ends parse like the others, since getline removes just the
// "\n".
constexpr const char* kWhite = " \t\r\n\v\f";
// Quotes may surround the whole list or each name. From the value "One", "Two" the outer quotes go
// first, then the split at the comma and a second trim leave One and Two.
constexpr const char* kNameTrim = "\t \"";

}  // namespace

BundleTable loadBundleTable(const std::string& path) {
    BundleTable table;
    if (path.empty()) return table;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        log().write(fku::level::kError, "Failed to open the file " + path);
        return table;
    }
    std::string line;
    bool first = true;
    size_t count = 0;
    // The limit counts every line read, including the version line, blanks and "#" lines.
    while (count++ < kMaxBundleTableLines && std::getline(in, line)) {
        // Skipped whatever it holds, so an entry placed on the first line is lost.
        if (first) { first = false; continue; }
        if (line.size() > kMaxBundleTableLineBytes) line.resize(kMaxBundleTableLineBytes);
        line = trim(line, kWhite);
        if (line.empty() || line[0] == '#') continue;
        const auto fields = fku::tokenize(line, "|");
        if (fields.size() < 2) {
            log().write(fku::level::kError, "Not able to parse the line " + line + " in the " + path + " file");
            continue;
        }
        const std::string key = trim(fields[0], kNameTrim);
        const std::string value = trim(fields[1], kNameTrim);
        log().write(fku::level::kDebug, "Strings being extracted: (" + key + "), (" + value + ")");
        if (key.empty() || value.empty()) {
            log().write(fku::level::kError, "Empty strings in the file (" + key + "), (" + value + ")");
            continue;
        }
        std::vector<std::string> names;
        for (const auto& raw : fku::tokenize(value, ",")) {
            const std::string name = trim(raw, kNameTrim);
            if (name.empty()) {
                log().write(fku::level::kError, "Empty Bundle Name value");
                continue;
            }
            log().write(fku::level::kDebug, "Adding " + name + " to the bundle result vector");
            names.push_back(name);
        }
        // Stored even when no name was usable, so a value of "," gives a known key with an empty
        // list, replacing an earlier line's names.
        table[key] = std::move(names);
    }
    return table;
}

std::optional<std::string> bundleTableFilePath(const std::string& folder, const std::string& fileName,
                                               const char* label) {
    auto path = joinBundleFile(folder, fileName);
    if (!path) {
        log().write(fku::level::kError, std::string(label) + " file name is not a plain file name, ignored");
        return std::nullopt;
    }
    if (!fileExists(*path)) {
        log().write(fku::level::kInfo, std::string(label) + " file " + *path + " does not exist");
        return std::nullopt;
    }
    return path;
}

// reads_ is not reset here; it counts across all paths.
void SidTableCache::setPath(const std::string& path) {
    if (path == path_) return;
    log().write(fku::level::kInfo, "CDMA 1x SID lookup table path is changing from '" + path_ + "' to '" + path + "'");
    path_ = path;
    names_.clear();
}

// A stored empty optional is a remembered miss and returns without a read. reads_ goes up before
// loading, so a failed open or an empty path counts too.
std::optional<std::vector<std::string>> SidTableCache::lookup(uint16_t sid) {
    if (auto it = names_.find(sid); it != names_.end()) {
        log().write(fku::level::kDebug, "Found the result for SID " + std::to_string(sid));
        return it->second;
    }
    ++reads_;
    const BundleTable table = loadBundleTable(path_);
    std::optional<std::vector<std::string>> found;
    // Keys are text, so several can mean one SID and the loop does not stop at the first. With
    // "0042" and "42" the latter comes last in map order and wins.
    for (const auto& [key, names] : table) {
        // Keys read as the C library does: leading digits, 0 when there are none.
        if (static_cast<uint16_t>(std::strtoul(key.c_str(), nullptr, 10)) == sid) found = names;
    }
    log().write(fku::level::kDebug, std::string(found ? "After loading the SID table, found the result for SID "
                                                      : "After loading the SID table, did not find the result for SID ") +
                                        std::to_string(sid));
    names_[sid] = found;
    return found;
}
