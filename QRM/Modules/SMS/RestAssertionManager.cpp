#include "QRM/Modules/SMS/RestAssertionManager.h"

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"
#include "kestros/fku/RestModule.h"
#include "kestros/qpc/Api.h"

const char* radioSimModeName(RadioSimMode mode) {
    switch (mode) {
    case RadioSimMode::kUnknown: return "kUnknown";
    case RadioSimMode::kModeOne: return "kModeOne";
    case RadioSimMode::kModeTwo: return "kModeTwo";
    }
    return "?";
}

namespace {

using Manager = RestAssertionManager<radio_mode_toggle>;

fku::StaticLogger logger() { return makeStaticLogger("module.assert"); }

std::mutex& instanceMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

Manager::RestAssertionManager(Publisher publisher)
    : name_(std::string("RestAssertionManager (") + radio_mode_toggle::kPath + ")"),
      queue_(kestros::dispatch::Queue::createSerial(name_)),
      publisher_(std::move(publisher)) {}

Manager::~RestAssertionManager() = default;

std::shared_ptr<Manager> Manager::create(Publisher publisher) {
    std::shared_ptr<Manager> m(new Manager(std::move(publisher)));
    std::weak_ptr<Manager> weak = m;
    m->queue_->async([weak] {
        if (auto self = weak.lock()) self->bootstrap_sync();
    });
    return m;
}

std::shared_ptr<Manager> Manager::instance() {
    std::lock_guard<std::mutex> lock(instanceMutex());
    // Leaked on purpose: handles released while the process exits still reach a live manager.
    static auto* shared = new std::shared_ptr<Manager>(create(nullptr));
    return *shared;
}

void Manager::bootstrap_sync() {
    std::weak_ptr<Manager> weak = weak_from_this();
    dump_ = event::global::dumpState.connect(weak, queue_, [weak] {
        if (auto self = weak.lock()) logger().write(fku::level::kInfo, self->describe_sync().c_str());
    });
    if (!publisher_) {
        rest_ = std::make_unique<kestros::fku::RestModule>(queue_, name_);
        rest_->connect(TVNRestServer::createLocalConnection());
        publisher_ = [this](int64_t v) { rest_->setProperty(radio_mode_toggle::kPath, kestros::qpc::qpc_int64_create(v)); };
    }
    bound_ = true;
    publisher_(static_cast<int64_t>(currentValue_));
}

Manager::Handle Manager::createAssertion(const Value& value, const std::string& clientName) {
    std::weak_ptr<Manager> weakManager = weak_from_this();
    Handle handle(new AssertContext{value, clientName}, [weakManager](AssertContext* context) {
        if (auto manager = weakManager.lock()) {
            manager->queue_->async([weakManager] {
                if (auto m = weakManager.lock()) m->eraseExpiredHandles_sync();
            });
        }
        delete context;
    });
    std::weak_ptr<AssertContext> weakHandle = handle;
    queue_->async([weakManager, weakHandle] {
        if (auto m = weakManager.lock()) m->addHandle_sync(weakHandle);
    });
    return handle;
}

void Manager::setDefaultValue(Value value) {
    std::weak_ptr<Manager> weak = weak_from_this();
    queue_->async([weak, value] {
        if (auto self = weak.lock()) self->defaultValue_ = value;
    });
}

Manager::Value Manager::currentValue() {
    Value v = Value::kUnknown;
    queue_->sync([&] { v = currentValue_; });
    return v;
}

std::string Manager::describe() {
    std::string out;
    queue_->sync([&] { out = describe_sync(); });
    return out;
}

void Manager::addHandle_sync(std::weak_ptr<AssertContext> handle) {
    handles_.push_back(std::move(handle));
    evaluate_sync();
}

void Manager::eraseExpiredHandles_sync() {
    logger().write(fku::level::kDebug, "Erasing expired handles");
    std::erase_if(handles_, [](const std::weak_ptr<AssertContext>& h) { return h.expired(); });
    evaluate_sync();
}

void Manager::evaluate_sync() {
    std::shared_ptr<AssertContext> oldest;
    for (const auto& weak : handles_) {
        auto h = weak.lock();
        if (!h) continue;
        if (!oldest) oldest = h;
        if (h->value == currentValue_) {
            logger().logf(fku::level::kInfo, "Staying in %s, since there are active handles",
                          radioSimModeName(currentValue_));
            return;
        }
    }
    if (oldest) {
        moveTo_sync(oldest->value);
    } else if (defaultValue_) {
        moveTo_sync(*defaultValue_);
    }
}

void Manager::moveTo_sync(Value v) {
    std::string reason = "No more clients";
    for (const auto& weak : handles_) {
        auto h = weak.lock();
        if (h && h->value == v) {
            reason = "Client request (" + h->clientName + ")";
            break;
        }
    }
    logger().logf(fku::level::kInfo, "%s: Moving from value: %s to %s, reason: %s", name_.c_str(),
                  radioSimModeName(currentValue_), radioSimModeName(v), reason.c_str());
    currentValue_ = v;
    if (bound_) publisher_(static_cast<int64_t>(v));
}

std::string Manager::describe_sync() const {
    std::string out = name_ + ": [";
    const char* sep = "";
    for (const auto& weak : handles_) {
        out += sep;
        sep = ", ";
        if (auto h = weak.lock()) {
            out += h->clientName + ": " + radioSimModeName(h->value);
        } else {
            out += "<expired>";
        }
    }
    return out + "]";
}
