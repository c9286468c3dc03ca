#include "PeltoDiagnostics/History/DASystemStabilityLog.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>

#include "PeltoDiagnostics/Support/DADateFormatter.h"
#include "kestros/base/Strings.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"

namespace diagnostics {

using kestros::plist::Value;

namespace {

std::optional<std::string> textOf(const Value& object, std::string_view key) {
    const Value* v = object.get(key);
    if (!v || v->isNull()) return std::nullopt;
    if (v->isString()) return v->stringValue();
    // A number where a text is expected ("bug_type": 309) keeps its digits.
    if (v->isNumber()) {
        const double d = v->asDouble();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return fmt::format("{}", int64_t(d));
        return fmt::format("{}", d);
    }
    return std::nullopt;
}

bool truthOf(const Value& object, std::string_view key) {
    const Value* v = object.get(key);
    if (!v) return false;
    if (v->isString()) {
        // A text's truth value: its leading "Y", "y", "T", "t" or a nonzero digit.
        const std::string& s = v->stringValue();
        size_t i = 0;
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        while (i < s.size() && s[i] == '0') ++i;
        return i < s.size() && (s[i] == 'Y' || s[i] == 'y' || s[i] == 'T' || s[i] == 't' || (s[i] >= '1' && s[i] <= '9'));
    }
    return v->truthValue();
}

std::vector<std::string> splitAtCommaSpace(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(", ", start);
        if (at == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 2;
    }
}

int32_t leadingInt32(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int64_t v = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        v = v * 10 + (s[i++] - '0');
        if (v > int64_t(INT32_MAX) + 1) v = int64_t(INT32_MAX) + 1;
    }
    if (negative) return v > int64_t(INT32_MAX) ? INT32_MIN : -int32_t(v);
    return v > int64_t(INT32_MAX) ? INT32_MAX : int32_t(v);
}

std::string orNull(const std::optional<std::string>& s) { return s ? *s : "(null)"; }

std::string arrayText(const std::vector<std::string>& values) {
    std::vector<Value> elements;
    for (const std::string& v : values) elements.emplace_back(v);
    return Value::array(std::move(elements)).description();
}

}  // namespace

std::shared_ptr<DASystemStabilityLog> DASystemStabilityLog::initWithLogPath(const std::filesystem::path& path) {
    const std::string extension = path.extension().string();
    if (extension != ".ips" && extension != ".synced") return nullptr;
    auto text = kestros::root::readFile(path, kDAMaxCrashLogBytes);
    // A log that is not UTF-8 text cannot be read as one.
    if (!text.ok() || !kestros::strings::isValidUtf8(*text)) {
        auto log = std::make_shared<DASystemStabilityLog>();
        log->path_ = path;
        return log;
    }
    return initWithLogText(path, *text);
}

std::shared_ptr<DASystemStabilityLog> DASystemStabilityLog::initWithLogText(const std::filesystem::path& path,
                                                                            std::string_view text) {
    auto log = std::make_shared<DASystemStabilityLog>();
    log->path_ = path;
    size_t start = 0;
    bool first = true;
    while (start <= text.size()) {
        const size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.starts_with("Thread")) break;
        if (first) {
            auto object = kestros::plist::decodeJson(line);
            if (object.ok() && object->isDictionary()) log->takeJSON(*object);
        } else if (const size_t colon = line.find(':'); colon != std::string_view::npos && colon + 1 < line.size()) {
            log->takeHeader(line.substr(0, colon), stringWithoutWhiteSpace(line.substr(colon + 1)));
        }
        if (!log->exceptionType_) log->exceptionType_ = "No Type";
        first = false;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (log->exceptionType_ && log->exceptionType_->starts_with("EXC_BAD_ACCESS")) {
        const std::string& type = *log->exceptionType_;
        const size_t close = type.rfind(')');
        const size_t open = type.find('(');
        if (close != std::string::npos && open != std::string::npos && open < close)
            log->exceptionCodes_.push_back(type.substr(open, close - open));
    }
    return log;
}

void DASystemStabilityLog::takeJSON(const Value& object) {
    bugType_ = textOf(object, "bug_type");
    osVersion_ = textOf(object, "os_version");
    if (const Value* blame = object.get("blame"); blame && blame->isArray()) blamed_ = *blame;
    appName_ = textOf(object, "app_name");
    bundleID_ = textOf(object, "bundleID");
    version_ = textOf(object, "app_version");
    isFirstParty_ = truthOf(object, "is_first_party");
    isOpen_ = truthOf(object, "share_with_app_devs");
}

void DASystemStabilityLog::takeHeader(std::string_view key, std::string value) {
    auto formatter = [] { return DADateFormatter::sharedFormatter().formatterWithType(6); };
    if (key == "Mishtral Key") crashKey_ = std::move(value);
    else if (key == "Hardware Model") model_ = std::move(value);
    else if (key == "Process") process_ = std::move(value);
    else if (key == "Path") applicationPath_ = std::move(value);
    else if (key == "Code Type") codeType_ = std::move(value);
    else if (key == "Date/Time") crashTime_ = formatter()->dateFromString(value);
    else if (key == "Launch Time") launchTime_ = formatter()->dateFromString(value);
    else if (key == "Parent Process") parentProcess_ = std::move(value);
    else if (key == "Report Version") reportVersion_ = std::move(value);
    else if (key == "Exception Type") exceptionType_ = std::move(value);
    else if (key == "Exception Codes") exceptionCodes_ = splitAtCommaSpace(value);
    else if (key == "Exception Note") exceptionMessage_ = std::move(value);
    else if (key == "Highlighted Thread") triggeredThread_ = leadingInt32(value);
}

std::string DASystemStabilityLog::stringWithoutWhiteSpace(std::string_view text) {
    std::string collapsed;
    collapsed.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == ' ') {
            i += 2;
            continue;
        }
        collapsed.push_back(text[i]);
        ++i;
    }
    auto isTrimmed = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    size_t b = 0;
    size_t e = collapsed.size();
    while (b < e && isTrimmed(collapsed[b])) ++b;
    while (e > b && isTrimmed(collapsed[e - 1])) --e;
    return collapsed.substr(b, e - b);
}

std::string DASystemStabilityLog::description() const {
    std::string out;
    out += fmt::format("{} : {} {{\n", "Date", orNull(appName_));
    out += fmt::format("\t{} : {},\n", "bug_type", orNull(bugType_));
    out += fmt::format("\t{} : {},\n", "is_first_party", isFirstParty_ ? 1 : 0);
    out += fmt::format("\t{} : {},\n", "share_with_app_devs", isOpen_ ? 1 : 0);
    const std::pair<const char*, const std::optional<std::string>*> texts[] = {
        {"Mishtral Key", &crashKey_},      {"Hardware Model", &model_},     {"Process", &process_},
        {"Path", &applicationPath_},       {"bundleID", &bundleID_},        {"app_version", &version_},
        {"Code Type", &codeType_},         {"Parent Process", &parentProcess_}, {"os_version", &osVersion_},
        {"Report Version", &reportVersion_}, {"Exception Type", &exceptionType_}, {"Exception Note", &exceptionMessage_},
    };
    for (const auto& [key, value] : texts) out += fmt::format("\t{} : {},\n", key, orNull(*value));
    out += fmt::format("\t{} : {},\n", "Highlighted Thread", triggeredThread_);
    out += fmt::format("\t{} : {},\n", "blame", blamed_.isNull() ? std::string("(null)") : blamed_.description());
    out += fmt::format("\t{} : {},\n", "Exception Codes", arrayText(exceptionCodes_));
    out += "}\n";
    return out;
}

}  // namespace diagnostics
