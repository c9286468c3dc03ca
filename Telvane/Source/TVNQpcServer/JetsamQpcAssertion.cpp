#include "Telvane/Source/TVNQpcServer/JetsamQpcAssertion.h"

namespace level = fku::level;

JetsamQpcAssertion::JetsamQpcAssertion(bool enabled) : TVNQpcAssertion(kName, "qpc"), enabled_(enabled) {}

JetsamQpcAssertion::~JetsamQpcAssertion() = default;

std::shared_ptr<JetsamQpcAssertion> JetsamQpcAssertion::create(bool enabled) { return make_shared_ptr(enabled); }

bool JetsamQpcAssertion::onAddition_sync(const qpc_object_t&, const std::string& holderName) {
    if (enabled_) {
        getLogger().log(level::kInfo, "{} adding a jetsam assertion.", holderName);
        kestros::qpc::qpc_transaction_begin();
    }
    return true;
}

void JetsamQpcAssertion::onRemoval_sync(const qpc_object_t&, const Holder& holder) {
    if (!enabled_) return;
    getLogger().log(level::kInfo, "{} is releasing a jetsam assertion.", holder.holderName);
    kestros::qpc::qpc_transaction_end();
}

void JetsamQpcAssertion::onAllReleased_sync() {
    if (enabled_) getLogger().log(level::kInfo, "All jetsam assertions complete.");
}
