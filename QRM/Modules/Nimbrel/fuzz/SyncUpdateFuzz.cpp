// A record update as a peer device sends it: a property list that should be a dictionary of
// records, read with its keys as changed keys and as a full snapshot, through a filtered view and
// a dual. Whatever arrives, every pair names a key of the update, and a string value never
// reaches an owner as a record.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "QRM/Modules/Nimbrel/CallServicesSyncBase.h"
#include "kestros/plist/Serialization.h"

namespace {

using kestros::plist::Value;

struct Sink : CallServicesSyncBase {
    SyncCallback callback;
    void update(const std::string&, const std::optional<Value>&) override {}
    void updateComplete() override {}
    void forceCleanUp() override {}
    void setBootstrapInformation(const std::optional<Value>&) override {}
    void sendMessageToDevice(const std::optional<std::string>&, const std::string&, const Value&) override {}
    std::optional<std::string> copyVantleDeviceID() override { return std::nullopt; }
    void startSync(kestros::dispatch::QueuePtr, SyncCallback cb) override { callback = std::move(cb); }
    void forceCompleteReverseUpdate() override {}
    void dumpState() override {}
    std::string copyName() override { return "fuzz"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    static const auto& root = kestros::fuzz::temporaryRoot();
    (void)root;
    auto v = kestros::plist::decodeBinary(std::span<const uint8_t>(data, size));
    if (!v) return 0;
    kestros::plist::Array keys;
    if (v->isDictionary())
        for (auto& [k, e] : v->entries()) keys.append(k);
    Value changed = v->isArray() ? *v : keys.freeze();
    for (auto& [k, value] : syncRecordPairs(*v, changed))
        if (!v->isDictionary() && value) kestros::fuzz::fail("a value from an update that is no dictionary");
    (void)syncRecordPairs(*v, std::nullopt);

    auto first = std::make_unique<Sink>();
    auto second = std::make_unique<Sink>();
    Sink* in = first.get();
    auto dual = DariZudazuziRualSync::create(std::move(first), std::move(second), nullptr);
    std::shared_ptr<CallServicesSyncBase> shared = std::move(dual);
    auto filtered = CallServicesFilteredSync::create(shared, "f", [](const std::string& k, const std::optional<Value>&) {
        return !k.empty() && k[0] == 's';
    });
    filtered->startSync(nullptr, [](const SyncRecords& r, const SyncKeys&) {
        if (r && !r->isDictionary()) kestros::fuzz::fail("filtered records are no dictionary");
    });
    if (in->callback) {
        in->callback(*v, changed);
        in->callback(*v, std::nullopt);
    }
    return 0;
}
