#include "kestros/fku/QpcJetsamAssertion.h"

#include <algorithm>
#include <utility>

#include "kestros/qpc/Api.h"

namespace kestros::fku {

QpcJetsamAssertion::Activity::Activity(std::weak_ptr<QpcJetsamAssertion> owner, std::string name)
    : owner_(std::move(owner)), name_(std::move(name)) {}

QpcJetsamAssertion::Activity::~Activity() { release(); }

bool QpcJetsamAssertion::Activity::isHeld() const {
    std::lock_guard l(mutex_);
    return held_;
}

void QpcJetsamAssertion::Activity::release() {
    {
        std::lock_guard l(mutex_);
        if (!held_) return;
        held_ = false;
    }
    if (auto owner = owner_.lock()) owner->released(this);
    // The transaction is the process's, not the assertion's: it ends even when the assertion is
    // gone, so begins and ends stay balanced.
    ::kestros::qpc::qpc_transaction_end();
}

std::shared_ptr<QpcJetsamAssertion> QpcJetsamAssertion::create() {
    std::shared_ptr<QpcJetsamAssertion> a(new QpcJetsamAssertion());
    a->self_ = a;
    return a;
}

QpcJetsamAssertion::~QpcJetsamAssertion() = default;

QpcJetsamAssertion::ActivityPtr QpcJetsamAssertion::createActivity(std::string name) {
    ActivityPtr activity(new Activity(self_, std::move(name)));
    ::kestros::qpc::qpc_transaction_begin();
    std::lock_guard l(mutex_);
    active_.push_back(activity.get());
    return activity;
}

void QpcJetsamAssertion::released(const Activity* activity) {
    std::lock_guard l(mutex_);
    std::erase(active_, activity);
}

size_t QpcJetsamAssertion::activeCount() const {
    std::lock_guard l(mutex_);
    return active_.size();
}

std::vector<std::string> QpcJetsamAssertion::activeNames() const {
    std::lock_guard l(mutex_);
    std::vector<std::string> names;
    names.reserve(active_.size());
    for (const Activity* a : active_) names.push_back(a->getName());
    return names;
}

}  // namespace kestros::fku
