#include "PeltoDiagnostics/History/DAUnsupportedAppTest.h"

namespace diagnostics {

using kestros::plist::Value;

DALogIDs DAUnsupportedAppTest::getLogIDs() { return std::vector<std::string>{"109", "116", "298"}; }

void DAUnsupportedAppTest::start() {
    DALogCollectionOperation::start();
    parseLogs();
    if (auto result = testResult()) {
        std::vector<Value> names;
        for (const std::string& name : unsupportedApps()) names.emplace_back(name);
        result->setData(Value::dictionary({{"unsupportedApps", Value::array(std::move(names))}}));
    }
    finish();
}

void DAUnsupportedAppTest::parseLogs() {
    const std::set<std::string> list{"Cydia", "Cydia_", "Installer"};
    std::set<std::string> found;  // ascending, each once
    for (const std::shared_ptr<DALogLine>& line : logLines()) {
        if (!line || line->fields().size() < 5) continue;
        if (list.count(line->fields()[4])) found.insert(line->fields()[4]);
    }
    {
        std::lock_guard lock(appsMutex_);
        unsupportedApplicationsList_ = list;
        unsupportedApps_.assign(found.begin(), found.end());
    }
    if (!found.empty())
        if (auto result = testResult()) result->setTestStatus(-101);
}

std::set<std::string> DAUnsupportedAppTest::unsupportedApplicationsList() const {
    std::lock_guard lock(appsMutex_);
    return unsupportedApplicationsList_;
}

std::vector<std::string> DAUnsupportedAppTest::unsupportedApps() const {
    std::lock_guard lock(appsMutex_);
    return unsupportedApps_;
}

}  // namespace diagnostics
