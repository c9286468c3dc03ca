#pragma once
// Assertions on a property of the property bus: components each ask for a value for as long as
// they hold a handle, and the manager publishes one value: the current one while any live handle
// asks for it, else that of the oldest live handle, else the default. Used for the radio SIM mode
// ("/tvn/props/rs_mode_toggle"), which the MMS controller and the call controller ask for.
//
// Threading: all state lives on the manager's serial queue; createAssertion may be called from
// any thread and takes effect later on that queue; releasing a handle posts the erase there.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "kestros/dispatch/Queue.h"

namespace kestros::fku {
class RestModule;
}

enum class RadioSimMode : uint8_t { kUnknown = 0, kModeOne = 1, kModeTwo = 2 };
const char* radioSimModeName(RadioSimMode mode);

// The property a manager publishes.
struct radio_mode_toggle {
    using value_type = RadioSimMode;
    static constexpr const char* kPath = "/tvn/props/rs_mode_toggle";
};

template <class Property>
class RestAssertionManager;

template <>
class RestAssertionManager<radio_mode_toggle>
    : public std::enable_shared_from_this<RestAssertionManager<radio_mode_toggle>> {
public:
    using Value = RadioSimMode;
    struct AssertContext {
        Value value;
        std::string clientName;
    };
    using Handle = std::shared_ptr<AssertContext>;
    // Publishes a value; none: the property bus.
    using Publisher = std::function<void(int64_t value)>;

    static std::shared_ptr<RestAssertionManager> instance();
    // A manager of its own (tests); bootstrapped like the shared one.
    static std::shared_ptr<RestAssertionManager> create(Publisher publisher);
    ~RestAssertionManager();

    Handle createAssertion(const Value& value, const std::string& clientName);
    void setDefaultValue(Value value);

    const std::string& name() const { return name_; }
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    // The value last published (blocks on the queue; not from it).
    Value currentValue();
    // The dump line of "dumpState"; the _sync form on the queue only.
    std::string describe();
    std::string describe_sync() const;

private:
    explicit RestAssertionManager(Publisher publisher);
    void bootstrap_sync();
    void addHandle_sync(std::weak_ptr<AssertContext> handle);
    void eraseExpiredHandles_sync();
    void evaluate_sync();
    void moveTo_sync(Value v);

    std::string name_;
    kestros::dispatch::QueuePtr queue_;
    Publisher publisher_;
    std::unique_ptr<kestros::fku::RestModule> rest_;
    boost::signals2::scoped_connection dump_;
    std::vector<std::weak_ptr<AssertContext>> handles_;
    std::optional<Value> defaultValue_;
    Value currentValue_ = Value::kUnknown;
    bool bound_ = false;
};
