#include "PeltoDiagnostics/TestFramework/DATestManager.h"

#include <cmath>

#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/TestFramework/DATestRegistry.h"

namespace diagnostics {

using kestros::plist::Value;

namespace {

Value dictionaryEntry(const Value& definition, std::string_view key) {
    if (!definition.isDictionary()) return Value::null();
    const Value* v = definition.get(key);
    return v && v->isDictionary() ? *v : Value::null();
}

}  // namespace

const std::vector<int64_t>& DATestManager::allTestIdentifiers() {
    static const std::vector<int64_t> kIds = {2386, 2749, 3732, 3734, 3737, 3738, 3743, 3744, 3745,
                                              3903, 3904, 3905, 3906, 3909, 3939, 3942, 3983, 4000,
                                              4001, 4002, 4003, 4005, 4007, 4008, 4282};
    return kIds;
}

DATestManager::DATestManager()
    : tests_(DABuiltTestFactories()), queue_(kestros::dispatch::OperationQueue::create()) {
    // Default concurrency: the session starts one test at a time anyway, and a test that never
    // finishes must not hold back the ones the server starts after it.
}

DATestManager::~DATestManager() = default;

bool DATestManager::startTest(const Value& testID, const Value& definition,
                              std::shared_ptr<kestros::ui::NavigationController> navigationController,
                              Completion completion) {
    if (!testID.isNumber()) return false;
    int64_t id;
    if (kestros::plist::isFloatKind(testID.numberKind())) {
        double d = testID.asDouble();
        if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 1e15) return false;
        id = int64_t(d);
    } else if (kestros::plist::isUnsignedKind(testID.numberKind()) && testID.asUInt64() > uint64_t(INT64_MAX)) {
        return false;
    } else {
        id = testID.asInt64();
    }
    return startTest(id, definition, std::move(navigationController), std::move(completion));
}

bool DATestManager::startTest(int64_t testID, const Value& definition,
                              std::shared_ptr<kestros::ui::NavigationController> navigationController,
                              Completion completion) {
    auto test = makeTest(testID);
    if (!test) return false;
    setCurrentTest(test);
    test->setNavigationController(std::move(navigationController));
    test->setParameters(dictionaryEntry(definition, "parameters"));
    test->setSpecifications(dictionaryEntry(definition, "specifications"));
    Value predicates = dictionaryEntry(definition, "predicates");
    test->setPredicates(predicates);
    test->setTestResult(DATestResult::resultsWithPredicates(predicates, testID));
    // The result handed back is the one of this very test, whatever test is current by then (a
    // later start or an invalidation must not swap it). The block holds the test weakly: the
    // test holds the block.
    std::weak_ptr<DATestManager> weakManager = weak_from_this();
    std::weak_ptr<DATestOperation> weakTest = test;
    auto startedResult = test->testResult();
    test->setCompletionBlock([weakManager, weakTest, startedResult, completion = std::move(completion)] {
        auto finished = weakTest.lock();
        if (completion) {
            if (weakManager.lock()) {
                auto result = finished ? finished->testResult() : startedResult;
                completion(result ? result : startedResult);
            } else {
                completion(nullptr);
            }
        }
        if (finished) finished->setResultHandedOver();
    });
    queue_->addOperation(test);
    return true;
}

bool DATestManager::currentTestHasFinished() const {
    auto test = currentTest();
    return test && test->isFinished() && test->resultHandedOver();
}

void DATestManager::cancelTest() { queue_->cancelAllOperations(); }

std::shared_ptr<DATestOperation> DATestManager::currentTest() const {
    std::lock_guard l(mutex_);
    return currentTest_;
}

void DATestManager::setCurrentTest(std::shared_ptr<DATestOperation> test) {
    std::lock_guard l(mutex_);
    currentTest_ = std::move(test);
}

std::vector<int64_t> DATestManager::knownTestIdentifiers() const {
    std::lock_guard l(mutex_);
    std::vector<int64_t> ids;
    for (auto& entry : tests_) ids.push_back(entry.first);
    return ids;
}

bool DATestManager::knowsTest(int64_t testID) const {
    std::lock_guard l(mutex_);
    return tests_.count(testID) > 0;
}

std::shared_ptr<DATestOperation> DATestManager::makeTest(int64_t testID) const {
    Factory factory;
    {
        std::lock_guard l(mutex_);
        auto it = tests_.find(testID);
        if (it == tests_.end()) return nullptr;
        factory = it->second;
    }
    return factory ? factory() : nullptr;
}

void DATestManager::setTests(std::map<int64_t, Factory> tests) {
    std::lock_guard l(mutex_);
    tests_ = std::move(tests);
}

}  // namespace diagnostics
