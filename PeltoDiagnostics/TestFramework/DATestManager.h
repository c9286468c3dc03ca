#pragma once

// Turns a test identifier from the server into a fresh test object, hands it the test's
// definition and a new result, runs it on the test queue and, once the test has finished, passes
// that test's result to the caller.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "PeltoDiagnostics/TestFramework/DATestOperation.h"
#include "kestros/dispatch/OperationQueue.h"
#include "kestros/plist/Value.h"

namespace diagnostics {

class DATestManager : public std::enable_shared_from_this<DATestManager> {
public:
    using Factory = std::function<std::shared_ptr<DATestOperation>()>;
    using Completion = std::function<void(std::shared_ptr<DATestResult>)>;

    DATestManager();
    ~DATestManager();

    // YES when the identifier is known and the test was queued. The definition's "parameters",
    // "specifications" and "predicates" go to the test (null when absent). The completion runs
    // once, after the test reports finished, on a thread of the test queue, with the result of
    // the very test this call started (null when the manager is gone by then).
    bool startTest(int64_t testID, const kestros::plist::Value& definition,
                   std::shared_ptr<kestros::ui::NavigationController> navigationController, Completion completion);
    // The same for a server's number (a whole number; anything else is refused).
    bool startTest(const kestros::plist::Value& testID, const kestros::plist::Value& definition,
                   std::shared_ptr<kestros::ui::NavigationController> navigationController, Completion completion);
    // Cancels every test of the queue.
    void cancelTest();

    std::shared_ptr<DATestOperation> currentTest() const;
    // YES once the current test has finished and its completion has run (its result was handed
    // over): finished alone comes a moment before the result reaches the caller.
    bool currentTestHasFinished() const;
    void setCurrentTest(std::shared_ptr<DATestOperation> test);
    // The identifiers this build can make (every identifier of the table whose class is built).
    std::vector<int64_t> knownTestIdentifiers() const;
    bool knowsTest(int64_t testID) const;
    // A new test of the identifier, or none.
    std::shared_ptr<DATestOperation> makeTest(int64_t testID) const;
    const std::shared_ptr<kestros::dispatch::OperationQueue>& queue() const { return queue_; }

    // Tests may replace the table.
    void setTests(std::map<int64_t, Factory> tests);
    const std::map<int64_t, Factory>& tests() const { return tests_; }

    // Every identifier the server may name (25), whether or not its class is built here.
    static const std::vector<int64_t>& allTestIdentifiers();

private:
    mutable std::mutex mutex_;
    std::shared_ptr<DATestOperation> currentTest_;
    std::map<int64_t, Factory> tests_;
    std::shared_ptr<kestros::dispatch::OperationQueue> queue_;
};

}  // namespace diagnostics
