#include "PeltoDiagnostics/History/DALogLine.h"

#include <cctype>
#include <limits>

#include "PeltoDiagnostics/Support/DADateFormatter.h"
#include "kestros/time/Clock.h"

namespace diagnostics {

bool DALogLineStartsWithHeaderKey(std::string_view line) {
    for (const char* key : kDALogHeaderKeys) {
        if (line.starts_with(key)) return true;
    }
    return false;
}

std::vector<std::string> DASplitFields(std::string_view line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = line.find(',', start);
        if (comma == std::string_view::npos) {
            fields.emplace_back(line.substr(start));
            break;
        }
        fields.emplace_back(line.substr(start, comma - start));
        start = comma + 1;
    }
    return fields;
}

DALogLine::DALogLine(FromLogLine, const DALogLine& logLine)
    : fields_(logLine.fields_),
      date_(logLine.date_),
      type_(logLine.type_),
      isUsable_(logLine.isUsable_),
      exception_(logLine.exception_) {}

std::shared_ptr<DALogLine> DALogLine::initWithLine(std::string_view line) {
    // Data lines begin with a digit (their date); anything else is a header line, even one with
    // commas in its value ("Build: 21T100, internal"), and is never counted as an event.
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line.front()))) return nullptr;
    if (line.find(':') == std::string_view::npos) return nullptr;
    // Header lines are told by their key at the start of the line only: a data line whose fields
    // mention one of the words (a process called "ModelViewer") is still a data line.
    if (DALogLineStartsWithHeaderKey(line)) return nullptr;
    std::vector<std::string> fields = DASplitFields(line);
    if (fields.size() < 2) return nullptr;
    const std::optional<double> date = DADateFormatter::sharedFormatter().formatterWithType(2)->dateFromString(fields[0]);
    if (date) {
        const double now = kestros::time::absoluteTime();
        if (*date - now > kMaxFutureSeconds) return nullptr;
        if (now - *date >= kMaxAgeSeconds) return nullptr;
    }
    std::shared_ptr<DALogLine> made(new DALogLine());
    made->date_ = date;
    made->type_ = fields[1];
    made->isUsable_ = true;
    if (fields.size() >= 6) made->exception_ = fields[5];
    if (fields.size() >= 8) made->bundleID_ = fields[7];
    made->fields_ = std::move(fields);
    return made;
}

std::shared_ptr<DALogLine> DALogLine::initWithLogLine(const DALogLine& logLine) {
    return std::shared_ptr<DALogLine>(new DALogLine(FromLogLine{}, logLine));
}

std::vector<std::shared_ptr<DALogLine>> DALogLine::logLinesFromArray(const std::vector<std::string>& lines) {
    std::vector<std::shared_ptr<DALogLine>> parsed;
    for (const std::string& text : lines) {
        if (auto line = initWithLine(text)) parsed.push_back(std::move(line));
    }
    return parsed;
}

int64_t DALogLine::valueFromFieldAtIndex(size_t index) const {
    if (index >= fields_.size()) return 0;
    const std::string& f = fields_[index];
    size_t i = 0;
    while (i < f.size() && std::isspace(static_cast<unsigned char>(f[i]))) ++i;
    bool negative = false;
    if (i < f.size() && (f[i] == '+' || f[i] == '-')) {
        negative = f[i] == '-';
        ++i;
    }
    // Saturates instead of overflowing on a long run of digits.
    constexpr uint64_t kMax = uint64_t(std::numeric_limits<int64_t>::max());
    uint64_t value = 0;
    while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i]))) {
        if (value <= kMax / 10) value = value * 10 + uint64_t(f[i] - '0');
        else value = kMax + 1;
        ++i;
    }
    if (negative) return value > kMax ? std::numeric_limits<int64_t>::min() : -int64_t(value);
    return value > kMax ? std::numeric_limits<int64_t>::max() : int64_t(value);
}

}  // namespace diagnostics
