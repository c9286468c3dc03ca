#include "PeltoDiagnostics/History/DAUncleanShutdownHistoryTest.h"

#include <cctype>

namespace diagnostics {

using kestros::plist::Value;

namespace {
// "minResetCount" as a number or as the leading integer of a text; 0 otherwise.
int64_t integerValue(const Value* v) {
    if (!v) return 0;
    if (v->isNumber()) return v->asInt64();
    if (v->isBool()) return v->boolValue() ? 1 : 0;
    if (!v->isString()) return 0;
    const std::string& s = v->stringValue();
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int64_t value = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && value < (int64_t(1) << 40))
        value = value * 10 + (s[i++] - '0');
    return negative ? -value : value;
}
}  // namespace

DALogIDs DAUncleanShutdownHistoryTest::getLogIDs() { return std::vector<std::string>{"115"}; }

void DAUncleanShutdownHistoryTest::start() {
    DALogCollectionOperation::start();
    setPanicLogLines(DALogLine::logLinesFromArray(getLogLinesForLogIds(std::vector<std::string>{"210"})));
    parseLogs();
    if (auto result = testResult()) {
        result->setData(Value::dictionary({{"uncleanShutdownCount", Value(uint64_t(uncleanShutdownCount()))},
                                           {"cleanlyShutdown", Value(cleanlyShutdown())}}));
    }
    finish();
}

void DAUncleanShutdownHistoryTest::parseLogs() {
    const uint64_t resets = logLines().size();
    const uint64_t panics = panicLogLines().size();
    const Value parameters = this->parameters();
    const int64_t min = integerValue(parameters.isDictionary() ? parameters.get("minResetCount") : nullptr);
    // Compared as unsigned numbers, as the count is: a negative minimum is a very large one.
    const bool unclean = resets > uint64_t(min) && double(resets) > 1.1 * double(panics);
    std::lock_guard lock(shutdownMutex_);
    if (unclean) {
        cleanlyShutdown_ = false;
        uncleanShutdownCount_ = uint32_t(resets - panics);
        if (auto result = testResult()) result->setTestStatus(-101);
    } else {
        cleanlyShutdown_ = true;
    }
}

std::vector<std::shared_ptr<DALogLine>> DAUncleanShutdownHistoryTest::panicLogLines() const {
    std::lock_guard lock(shutdownMutex_);
    return panicLogLines_;
}

void DAUncleanShutdownHistoryTest::setPanicLogLines(std::vector<std::shared_ptr<DALogLine>> lines) {
    std::lock_guard lock(shutdownMutex_);
    panicLogLines_ = std::move(lines);
}

uint32_t DAUncleanShutdownHistoryTest::uncleanShutdownCount() const {
    std::lock_guard lock(shutdownMutex_);
    return uncleanShutdownCount_;
}

bool DAUncleanShutdownHistoryTest::cleanlyShutdown() const {
    std::lock_guard lock(shutdownMutex_);
    return cleanlyShutdown_;
}

}  // namespace diagnostics
