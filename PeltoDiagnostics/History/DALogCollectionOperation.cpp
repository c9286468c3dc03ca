/*
 * Reads the two general logs, drops old lines, and sorts the rest into header values and parsed
 * data lines for a concrete history test. start() drives this: getLogIDs() names the types,
 * getLogLinesForLogIds() filters what latestGeneralLogLines() delivers, and the result feeds both
 * logLines_ and the header fields. A second part maps process names to friendly names from a table
 * loaded on first use. mutex_ guards the members and is not recursive, so file and asset work and
 * calls to other locking methods happen outside it.
 */
#include "PeltoDiagnostics/History/DALogCollectionOperation.h"

#include <cctype>
#include <cstring>
#include <unordered_set>

#include "PeltoDiagnostics/Support/DAAssetManager.h"
#include "PeltoDiagnostics/Support/DADateFormatter.h"
#include "PeltoDiagnostics/Support/DAFileUtilities.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/base/Strings.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/time/Clock.h"

namespace diagnostics {

namespace fs = std::filesystem;
using kestros::plist::Value;

namespace {

// The names table is small; a larger file is not a names table.
constexpr size_t kMaxFriendlyNamesBytes = 1 << 20;

// Splits at every newline character (LF, VT, FF, CR, NEL, LS, PS), each one a separator of its
// own, so a CR LF pair leaves an empty piece between them (empty lines are skipped later).
std::vector<std::string_view> splitLines(std::string_view text) {
    // The pieces are views into text, which must outlive them. For "a", CR, LF, "b" the result is
    // "a", an empty piece and "b".
    std::vector<std::string_view> lines;
    size_t start = 0;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t sep = 0;
        // LF to CR are the single bytes 0x0A to 0x0D; the other separators are matched by their
        // two or three UTF-8 bytes, with the length checked before each look ahead.
        if (c >= 0x0A && c <= 0x0D) sep = 1;
        else if (c == 0xC2 && i + 1 < n && static_cast<unsigned char>(text[i + 1]) == 0x85) sep = 2;
        else if (c == 0xE2 && i + 2 < n && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            sep = 3;
        if (sep) {
            lines.push_back(text.substr(start, i - start));
            i += sep;
            start = i;
        } else {
            ++i;
        }
    }
    // The rest is added even when empty, so the result has at least one piece.
    lines.push_back(text.substr(start));
    return lines;
}

// Keeps empty pieces: n separators give n + 1 pieces, so callers may read pieces[0] without a
// check.
std::vector<std::string_view> splitAll(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// The cast to unsigned char matters because std::isspace is undefined for negative char values,
// which bytes above 0x7F can be.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Parses like " 12abc" to 12: leading space and one sign are skipped, reading ends at the first
// non-digit, and no digits give 0.
int32_t leadingInt32(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int64_t v = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        v = v * 10 + (s[i++] - '0');
        // Capping at 2147483648 on each digit keeps v far from 64-bit overflow. The cap lies one
        // above INT32_MAX so that the returns below can tell an exact 2147483647 from something
        // larger, and a negative at the cap becomes INT32_MIN.
        if (v > int64_t(INT32_MAX) + 1) v = int64_t(INT32_MAX) + 1;
    }
    if (negative) return v > int64_t(INT32_MAX) ? INT32_MIN : -int32_t(v);
    return v > int64_t(INT32_MAX) ? INT32_MAX : int32_t(v);
}

}  // namespace

DALogCollectionOperation::DALogCollectionOperation() = default;
DALogCollectionOperation::~DALogCollectionOperation() = default;

fs::path DALogCollectionOperation::systemGeneralLogPath() { return DADevicePath(kDASystemGeneralLogPath); }
fs::path DALogCollectionOperation::mobileGeneralLogPath() { return DADevicePath(kDAMobileGeneralLogPath); }

void DALogCollectionOperation::start() {
    DATestOperation::start();
    // The virtual call reaches the concrete test, whose types decide what is collected.
    const DALogIDs wanted = getLogIDs();
    const std::vector<std::string> lines = getLogLinesForLogIds(wanted);
    setLogLines(DALogLine::logLinesFromArray(lines));
    // Takes the raw lines, since the header lines are in there with the data; a data line starts
    // with a digit and so matches none of the header keys.
    parseHeadersWithLogLines(lines);
    if (auto result = testResult()) {
        // A status set before this point would be overwritten, so a derived test evaluates its
        // lines after this start() has returned.
        result->setTestStatus(0);
        result->setComponentSerialNumber(DATestResult::systemSerialNumber());
    }
}

DALogIDs DALogCollectionOperation::getLogIDs() { return std::nullopt; }

std::vector<std::string> DALogCollectionOperation::getLogLinesForLogIds(const DALogIDs& wanted) {
    if (!wanted || wanted->empty()) return {};
    const std::unordered_set<std::string> types(wanted->begin(), wanted->end());
    std::vector<std::string> headers;
    std::unordered_set<std::string> seenHeaders;
    std::vector<std::string> data;
    for (std::string& line : latestGeneralLogLines()) {
        if (line.empty()) continue;
        if (std::isdigit(static_cast<unsigned char>(line[0]))) {
            const size_t first = line.find(',');
            // Without a comma there is no type field, and the line is dropped.
            if (first == std::string::npos) continue;
            const size_t second = line.find(',', first + 1);
            // For "17,109,x" the commas are at 2 and 6, so three characters from 3 give "109";
            // without a second comma the type runs to the end of the line.
            const std::string_view type =
                std::string_view(line).substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
            // type points into line, so it must not be used once the line has been moved.
            if (types.count(std::string(type))) data.push_back(std::move(line));
        } else if (seenHeaders.insert(line).second) {
            // insert() stored its own copy, which leaves the line free to be moved.
            headers.push_back(std::move(line));
        }
    }
    headers.insert(headers.end(), std::make_move_iterator(data.begin()), std::make_move_iterator(data.end()));
    return headers;
}

std::vector<std::string> DALogCollectionOperation::latestGeneralLogLines() {
    {
        std::lock_guard lock(mutex_);
        // Preset lines are returned as they are, without the age filter; a preset empty list also
        // counts and keeps the files from being read.
        if (latestGeneralLogLines_) return *latestGeneralLogLines_;
    }
    // The order of the files matters to parseHeadersWithLogLines(), where some keys keep the first
    // value and others the last.
    std::vector<std::string> lines = latestLogFromFile(systemGeneralLogPath());
    std::vector<std::string> mobile = latestLogFromFile(mobileGeneralLogPath());
    lines.insert(lines.end(), std::make_move_iterator(mobile.begin()), std::make_move_iterator(mobile.end()));
    return lines;
}

void DALogCollectionOperation::setLatestGeneralLogLines(std::optional<std::vector<std::string>> lines) {
    std::lock_guard lock(mutex_);
    latestGeneralLogLines_ = std::move(lines);
}

std::vector<std::string> DALogCollectionOperation::latestLogFromFile(const fs::path& path) {
    auto contents = kestros::root::readFile(path, kDAMaxGeneralLogBytes);
    if (!contents.ok()) {
        DALog(kDALogError, "Failed to read file: {}, Error: {}", path.string(), contents.error().description());
        return {};
    }
    // One invalid byte sequence discards the whole file, not just its line.
    if (!kestros::strings::isValidUtf8(*contents)) {
        DALog(kDALogError, "Failed to read file: {}, Error: {}", path.string(), "the file is not UTF-8 text");
        return {};
    }
    const auto formatter = DADateFormatter::sharedFormatter().formatterWithType(5);
    const double now = kestros::time::absoluteTime();
    std::vector<std::string> kept;
    // Consecutive lines mostly share their date: remember the last word's verdict.
    std::string lastWord;
    bool lastKeep = true;
    // Keeps the initially empty lastWord from matching an empty first word before a verdict
    // exists.
    bool haveLast = false;
    for (std::string_view line : splitLines(*contents)) {
        const std::string_view word = line.substr(0, line.find(' '));
        bool keep;
        if (haveLast && word == lastWord) {
            keep = lastKeep;
        } else {
            const std::optional<double> date = formatter->dateFromString(word);
            // Words that are no date, as in header lines, keep their line. The comparison is
            // strict: a line exactly kMaxAgeSeconds old is dropped, while a date in the future
            // gives a negative age and stays.
            keep = !date || now - *date < DALogLine::kMaxAgeSeconds;
            lastWord.assign(word);
            lastKeep = keep;
            haveLast = true;
        }
        if (keep) kept.emplace_back(line);
    }
    return kept;
}

void DALogCollectionOperation::parseHeadersWithLogLines(const std::vector<std::string>& lines) {
    std::lock_guard lock(mutex_);
    for (const std::string& line : lines) {
        // At least one colon guarantees that pieces[1] exists.
        if (line.find(':') == std::string::npos) continue;
        const std::vector<std::string_view> pieces = splitAll(line, ':');
        const std::string_view key = pieces[0];
        if (key == "Version") {
            // Here and for the next two keys a later header replaces an earlier one.
            logVersion_ = leadingInt32(pieces[1]);
        } else if (key == "OS-Version") {
            currentOSVersion_ = std::string(pieces[1]);
        } else if (key == "Model") {
            hardwareModel_ = std::string(pieces[1]);
        } else if (key == "Created") {
            // The first date that parses wins; a failed parse leaves restoreDate_ empty, so a
            // later header gets its turn. "Created: 05/01/2024 10:20:30 +0000" splits into four
            // pieces, the last three of which are joined again.
            if (restoreDate_ || pieces.size() < 4) continue;
            // The time of day holds two of the colons the line was split at.
            const std::string joined = std::string(pieces[1]) + ":" + std::string(pieces[2]) + ":" + std::string(pieces[3]);
            // The value follows ": ", and the formatter takes no leading space.
            restoreDate_ = dateFormatter()->dateFromString(trimmed(joined));
        }
    }
}

std::shared_ptr<const DAFormatter> DALogCollectionOperation::dateFormatter() {
    static const std::shared_ptr<const DAFormatter> formatter =
        std::make_shared<const DAFormatter>(std::string("MM/dd/yyy HH:mm:ss Z"), "en_US_POSIX", std::nullopt);
    return formatter;
}

std::optional<std::string> DALogCollectionOperation::userFriendlyAppNameForAppName(
    const std::string& appName, const std::optional<std::string>& bundleID, const std::set<std::string>& whitelistApps) {
    // The allowed entries are compared with the bundle ID, not with appName. An empty set or a
    // missing bundle ID lets the crash through.
    if (bundleID && !whitelistApps.empty() && bundleID->starts_with("com.quillon") && !whitelistApps.count(*bundleID))
        return std::nullopt;
    // Must run before the lock below, since it locks mutex_ itself.
    loadFriendlyAppNames();
    std::lock_guard lock(mutex_);
    if (auto it = friendlyAppNamesDictionary_.find(appName); it != friendlyAppNamesDictionary_.end()) return it->second;
    return appName;
}

void DALogCollectionOperation::loadFriendlyAppNames() {
    {
        std::lock_guard lock(mutex_);
        if (!friendlyAppNamesDictionary_.empty() || friendlyAppNamesTried_) return;
        // One attempt per run: a missing table would otherwise mean a download for every line.
        friendlyAppNamesTried_ = true;
    }
    // The lookup and the read run unlocked, so a slow fetch does not block the accessors.
    std::optional<fs::path> file;
    if (auto manager = DAAssetManager::sharedInstance()) {
        std::optional<DAError> error;
        file = manager->fileURLForAssetName(kDAFriendlyAppNamesAsset, &error);
    }
    if (!file) {
        // The bundled copy is used when the asset manager yields no file.
        if (auto bundle = kestros::bundle::Bundle::main()) file = bundle->pathForResource("friendlyAppNames", "json");
    }
    // From here on a failure leaves the table empty, and app names are then reported unchanged.
    if (!file) return;
    auto text = kestros::root::readFile(*file, kMaxFriendlyNamesBytes);
    if (!text.ok()) return;
    auto value = kestros::plist::decodeJson(*text);
    if (!value.ok() || !value->isDictionary()) return;
    std::map<std::string, std::string> names;
    for (const auto& entry : value->entries()) {
        if (entry.second.isString()) names[entry.first] = entry.second.stringValue();
    }
    std::lock_guard lock(mutex_);
    // The table is built aside and moved in whole, so readers do not see it half filled.
    friendlyAppNamesDictionary_ = std::move(names);
}

// The match is exact and case-sensitive: upper-case digits fall through to 5, like any unknown
// text.
int64_t DALogCollectionOperation::exceptionTypeFromString(std::string_view text) {
    if (text == "0x8badf00d") return 0;
    if (text == "0xdeadfa11") return 1;
    if (text == "0xbe18d1ee") return 2;
    if (text == "0xfaded321") return 3;
    if (text == "0xc00010ff") return 4;
    return 5;
}

// Codes 0 to 3 count as hangs; 4 and the fallback 5 do not.
bool DALogCollectionOperation::isHangException(int64_t type) { return type >= 0 && type <= 3; }

bool DALogCollectionOperation::isTermalException(int64_t type) { return isHangException(type); }

std::string DALogCollectionOperation::createdAtDateString() {
    return DADateFormatter::sharedFormatter().formatterWithType(1)->stringFromDate(kestros::time::absoluteTime());
}

// Returns a copy of the list, so callers can iterate without the lock; the line objects themselves
// are shared.
std::vector<std::shared_ptr<DALogLine>> DALogCollectionOperation::logLines() const {
    std::lock_guard lock(mutex_);
    return logLines_;
}

void DALogCollectionOperation::setLogLines(std::vector<std::shared_ptr<DALogLine>> lines) {
    std::lock_guard lock(mutex_);
    logLines_ = std::move(lines);
}

// Stays empty until a "Created" header has parsed.
std::optional<double> DALogCollectionOperation::restoreDate() const {
    std::lock_guard lock(mutex_);
    return restoreDate_;
}

std::optional<std::string> DALogCollectionOperation::hardwareModel() const {
    std::lock_guard lock(mutex_);
    return hardwareModel_;
}

std::optional<std::string> DALogCollectionOperation::currentOSVersion() const {
    std::lock_guard lock(mutex_);
    return currentOSVersion_;
}

int32_t DALogCollectionOperation::logVersion() const {
    std::lock_guard lock(mutex_);
    return logVersion_;
}

std::map<std::string, std::string> DALogCollectionOperation::friendlyAppNamesDictionary() const {
    std::lock_guard lock(mutex_);
    return friendlyAppNamesDictionary_;
}

}  // namespace diagnostics
