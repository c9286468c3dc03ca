/*
 * Turns the selected crash lines into a duplicate-free list of app names and hands it to the test
 * result. The base start() asks getLogIDs() for the types and fills logLines(); parseLogs() then
 * reduces those lines to names, and start() publishes them and finishes. crashMutex_ guards the
 * names and the early-stop flag that pass between the two steps.
 */
#include "PeltoDiagnostics/History/DAAppCrashHistoryTest.h"

#include <algorithm>
#include <set>

namespace diagnostics {

using kestros::plist::Value;

namespace {
std::vector<std::string> textsOf(const Value& array) {
    std::vector<std::string> texts;
    for (const Value& v : array.elements()) {
        if (v.isString()) texts.push_back(v.stringValue());
    }
    return texts;
}
}  // namespace

DALogIDs DAAppCrashHistoryTest::getLogIDs() {
    const Value parameters = this->parameters();
    const Value* types = parameters.isDictionary() ? parameters.get("crashTypes") : nullptr;
    // An array without texts yields an empty list, which selects no lines; the defaults stand in
    // when the value is missing or is no array.
    if (types && types->isArray()) return textsOf(*types);
    return std::vector<std::string>{"109", "288"};
}

void DAAppCrashHistoryTest::start() {
    DALogCollectionOperation::start();
    parseLogs();
    bool stopped;
    std::vector<std::string> apps;
    {
        std::lock_guard lock(crashMutex_);
        stopped = stoppedEarly_;
        apps = crashingApps_;
    }
    if (auto result = testResult()) {
        // Null tells that the run stopped early; a completed run without crashes gives an empty
        // array.
        Value names = Value::null();
        if (!stopped) {
            std::vector<Value> values;
            for (const std::string& name : apps) values.emplace_back(name);
            names = Value::array(std::move(values));
        }
        result->setData(Value::dictionary({{"frequentlyCrashingApps", names}}));
    }
    finish();
}

void DAAppCrashHistoryTest::parseLogs() {
    const Value parameters = this->parameters();
    const auto result = testResult();
    if (!parameters.isDictionary() || !parameters.contains("crashTypes")) {
        if (result) result->setTestStatus(-1);
        std::lock_guard lock(crashMutex_);
        stoppedEarly_ = true;
        return;
    }
    std::set<std::string> allowed;
    if (const Value* names = parameters.get("whitelistedAppNames"); names && names->isArray()) {
        for (std::string& name : textsOf(*names)) allowed.insert(std::move(name));
    }
    // The set sorts the names and merges repeated crashes, also those of two processes that share
    // one friendly name.
    std::set<std::string> collected;
    for (const auto& line : logLines()) {
        // fields()[4] below needs at least five fields.
        if (line->fields().size() < 5) continue;
        if (auto name = userFriendlyAppNameForAppName(line->fields()[4], line->bundleID(), allowed))
            collected.insert(std::move(*name));
    }
    if (!collected.empty() && result) result->setTestStatus(-101);
    // The setter locks crashMutex_ itself, so the lock must not be held here.
    setCrashingApps(std::vector<std::string>(collected.begin(), collected.end()));
}

std::vector<std::string> DAAppCrashHistoryTest::crashingApps() const {
    std::lock_guard lock(crashMutex_);
    return crashingApps_;
}

void DAAppCrashHistoryTest::setCrashingApps(std::vector<std::string> apps) {
    std::lock_guard lock(crashMutex_);
    crashingApps_ = std::move(apps);
}

}  // namespace diagnostics
