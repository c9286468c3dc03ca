#include "QRM/Modules/PhoneServices/PhoneServicesSimSink.h"

#include "QRM/Modules/Data/PropertyReaders.h"
#include "QRM/Modules/Subscriber/SubscriberDefinitions.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Relay/DrumvelDataModel.h"
#include "kestros/base/Singleton.h"

namespace q = kestros::qpc;

namespace {

inline constexpr const char* kSimsProperty = "/tvn/props/sims";

fku::StaticLogger logger() { return makeStaticLogger("ps.prm:simsSink"); }

std::string& lastId() {
    // Leaked on purpose: the sink's queue may still run at exit.
    static auto* last = [] {
        auto* made = new std::string();
        kestros::registerSingletonReset([made] { made->clear(); });
        return made;
    }();
    return *last;
}

}  // namespace

PhoneServicesSimSink::PhoneServicesSimSink(kestros::dispatch::QueuePtr queue, Handler handler)
    : queue_(std::move(queue)), handler_(std::move(handler)) {}

PhoneServicesSimSink::~PhoneServicesSimSink() = default;

const std::string& PhoneServicesSimSink::lastSubscriberId() { return lastId(); }
void PhoneServicesSimSink::resetForTests() { lastId().clear(); }

bool PhoneServicesSimSink::connect(q::qpc_connection_t connection) {
    if (!connection) {
        FKU_LOG(logger(), fku::level::kError) << "no property server - SIM records not observed";
        return false;
    }
    rest_ = std::make_unique<kestros::fku::RestModule>(queue_, "ps.prm");
    if (!rest_->connect(std::move(connection))) {
        FKU_LOG(logger(), fku::level::kError) << "property server refused - SIM records not observed";
        rest_.reset();
        return false;
    }
    std::weak_ptr<PhoneServicesSimSink> weak = weak_from_this();
    return rest_->observeProperty(kSimsProperty, [weak](const q::qpc_object_t& v) {
        if (auto self = weak.lock()) self->handleValue(v);
    });
}

void PhoneServicesSimSink::handleValue(const q::qpc_object_t& value) {
    if (q::qpc_get_type(value) != q::QPC_TYPE_ARRAY) {
        FKU_LOG(logger(), fku::level::kInfo)
            << (q::qpc_get_type(value) == q::QPC_TYPE_NULL ? "no SIM records - dropped" : "SIM records malformed - dropped");
        return;
    }
    if (q::qpc_array_get_count(value) == 0) return;
    const q::qpc_object_t first = q::qpc_array_get_value(value, 0);
    if (q::qpc_get_type(first) != q::QPC_TYPE_DICTIONARY) {
        FKU_LOG(logger(), fku::level::kInfo) << "SIM record malformed - dropped";
        return;
    }
    SubscriberInfo card;
    parseSubscriberInfoQpc(card, first);
    if (!subscriber::isSimStateSettled(static_cast<subscriber::SimState>(card.state))) return;
    std::string& last = lastId();
    if (card.identifier == last) return;
    last = card.identifier;
    FKU_LOG(logger(), fku::level::kInfo) << "subscriber " << drumvel::redactedId(card.identifier) << " on SIM state "
                                        << subscriber::getSimStateName(subscriber::SimState(card.state));
    if (handler_) handler_(card.identifier);
}
