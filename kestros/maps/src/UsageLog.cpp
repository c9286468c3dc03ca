/*
 * Records map usage reports as lines of JSON in a log file and reads them back. append encodes a
 * report through value() and adds one line; readReports takes the tail of the file, splits it at
 * newlines and passes each line to fromLine, dropping those that do not decode. The file is the
 * only state shared between the calls, and the keys written by value() must stay the same as those
 * fromLine reads.
 */
#include "kestros/maps/UsageLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>

#include "kestros/log/Log.h"
#include "kestros/maps/GeoRecords.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::maps {

namespace {

using plist::Value;

// Treats a number that is fractional or out of range like a missing one, so a bad optional field
// is lost without failing its report.
std::optional<int32_t> int32Of(const Value& d, const char* key) {
    auto v = d.getDouble(key);
    if (!v || *v != std::floor(*v) || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
    return int32_t(*v);
}

}  // namespace

// Unset fields are left out rather than written as null, which is how fromLine can restore them as
// unset. The kind and pid are written in any case.
Value UsageReport::value() const {
    std::vector<plist::Entry> e;
    e.emplace_back("kind", Value(kind));
    if (action) e.emplace_back("action", Value(*action));
    if (eventKeyNumber) e.emplace_back("eventKeyNumber", Value(*eventKeyNumber));
    if (eventKey) e.emplace_back("eventKey", Value(*eventKey));
    if (eventValue) e.emplace_back("eventValue", Value(*eventValue));
    if (muid) e.emplace_back("muid", Value(*muid));
    if (itemName) e.emplace_back("itemName", Value(*itemName));
    if (resultIndex) e.emplace_back("resultIndex", Value(*resultIndex));
    if (timestamp) e.emplace_back("timestamp", Value(*timestamp));
    if (!categoriesDisplayed.empty()) {
        std::vector<Value> list(categoriesDisplayed.begin(), categoriesDisplayed.end());
        e.emplace_back("categoriesDisplayed", Value::array(std::move(list)));
    }
    if (categorySelected) e.emplace_back("categorySelected", Value(*categorySelected));
    if (providerId) e.emplace_back("providerId", Value(*providerId));
    e.emplace_back("pid", Value(pid));
    if (traits.isDictionary()) e.emplace_back("traits", traits);
    return Value::dictionary(std::move(e));
}

// Strict about one thing: the line must be an object with a string "kind". Other members that are
// missing or unusable leave their field unset, and a missing pid becomes 0.
Result<UsageReport> UsageReport::fromLine(std::string_view line) {
    auto decoded = plist::decodeJson(line);
    if (!decoded) return decoded.error();
    const Value& d = *decoded;
    auto kind = d.getString("kind");
    if (!d.isDictionary() || !kind) return Error(kGeoErrorDomain, kGeoErrorBadRecord, "Not a usage report");
    UsageReport r;
    r.kind = *kind;
    r.action = int32Of(d, "action");
    r.eventKeyNumber = int32Of(d, "eventKeyNumber");
    r.eventKey = d.getString("eventKey");
    r.eventValue = d.getString("eventValue");
    r.muid = d.getUInt("muid");
    r.itemName = d.getString("itemName");
    r.resultIndex = int32Of(d, "resultIndex");
    r.timestamp = d.getDouble("timestamp");
    if (auto list = d.getArray("categoriesDisplayed"))
        for (const Value& c : list->elements())
            if (c.isString()) r.categoriesDisplayed.push_back(c.stringValue());
    r.categorySelected = d.getString("categorySelected");
    r.providerId = int32Of(d, "providerId");
    r.pid = d.getInt("pid").value_or(0);
    if (auto t = d.getDictionary("traits")) r.traits = *t;
    return r;
}

namespace usage {

// Failures are logged and not returned, so a caller cannot tell that its report was lost.
void append(const UsageReport& report) {
    auto line = plist::encodeJson(report.value(), false);
    if (!line) {
        KESTROS_LOG(log::kErr, "Map usage report not recorded: {}", line.error().localizedDescription());
        return;
    }
    // The newline ends the record, and readReports relies on it to split the file.
    std::string text = *line + "\n";
    const auto path = root::path(kMapUsageLogPath);
    (void)root::createDirectories(path.parent_path(), 0755);
    // One write of the whole line to a file opened for appending: reports of several processes
    // interleave by lines, never inside one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // A write that takes fewer bytes than asked counts as a failure too. The descriptor is closed
    // after the message, so that close cannot change errno before it is logged.
    if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size()))
        KESTROS_LOG(log::kErr, "Map usage report not recorded in {}: {}", path.string(), strerror(errno));
    if (fd >= 0) ::close(fd);
}

// Returns reports in file order, oldest line first. A file that cannot be opened, such as one not
// yet written, gives an empty list.
std::vector<UsageReport> readReports() {
    std::vector<UsageReport> out;
    const auto path = root::path(kMapUsageLogPath);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    // Limits the memory used for a long log to its newest part: were the limit 1000 bytes, a file
    // of 2500 would be read from offset 1500.
    const off_t from = size > off_t(kMaxUsageLogBytes) ? size - off_t(kMaxUsageLogBytes) : 0;
    std::string text(size_t(size - from), '\0');
    const ssize_t n = size > 0 ? ::pread(fd, text.data(), text.size(), from) : 0;
    ::close(fd);
    if (n < 0) return out;
    // pread may return fewer bytes than asked; cutting the buffer to that count removes the zero
    // bytes it was filled with.
    text.resize(size_t(n));
    size_t start = 0;
    // Reading from the middle of the file, the first line may be cut: it is passed over below.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline is still tried. start then moves past the end of the text,
        // which ends the loop.
        if (end == std::string::npos) end = text.size();
        if (auto r = UsageReport::fromLine(std::string_view(text).substr(start, end - start))) out.push_back(std::move(*r));
        start = end + 1;
    }
    return out;
}

// The error_code overload keeps remove from throwing on a file system error, and a file that does
// not exist is no error. The next append creates the file anew.
void clear() {
    std::error_code ec;
    std::filesystem::remove(root::path(kMapUsageLogPath), ec);
}

}  // namespace usage

}  // namespace kestros::maps
