#pragma once

// Path evaluation over simulated interfaces: whether traffic that must use a named interface (and
// optionally a network agent of a domain and type) would be satisfied, and whether it would go
// through that agent. Observers hear the current path at once and every change after it, on the
// stack's queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/dispatch/Queue.h"

namespace kestros::net {

enum class InterfaceType : int32_t { kOther = 0, kWifi = 1, kCellular = 2, kWired = 3, kLoopback = 4 };

struct PathParameters {
    std::string requiredInterface;  // empty: the default path
    std::optional<std::string> requiredAgentDomain;
    std::optional<std::string> requiredAgentType;
};

struct Path {
    int32_t status = 0;  // 1 satisfied, 2 unsatisfied
    std::string interfaceName;
    InterfaceType interfaceType = InterfaceType::kOther;
    bool satisfied() const { return status == 1; }
    // The path goes through a registered agent of that domain and type.
    bool usesAgent(const std::string& domain, const std::string& type) const;
    std::string description() const;

    std::optional<std::pair<std::string, std::string>> agent;
};

class PathEvaluator : public std::enable_shared_from_this<PathEvaluator> {
public:
    static std::shared_ptr<PathEvaluator> create(PathParameters parameters);
    ~PathEvaluator();
    Path path() const;
    // Delivers the current path now, on the caller's thread, then each change on the stack's
    // queue until cancel() or the evaluator goes.
    void observe(std::function<void(const Path&)> observer);
    void cancel();

    // The simulated stack: interfaces with their type and whether traffic on them gets through,
    // and which interface the default path uses.
    static void setInterface(const std::string& name, InterfaceType type, bool satisfied);
    static void removeInterface(const std::string& name);
    static void setDefaultInterface(const std::string& name);
    // Agents come and go; evaluators that require agents re-evaluate.
    static void agentsChanged();
    static void resetForTests();

private:
    explicit PathEvaluator(PathParameters parameters) : parameters_(std::move(parameters)) {}
    Path evaluate() const;
    void reevaluate();

    const PathParameters parameters_;
    std::function<void(const Path&)> observer_;
    Path last_;
    bool observing_ = false;
};

}  // namespace kestros::net
