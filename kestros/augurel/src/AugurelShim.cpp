/*
 * Ranks items by how often earlier feedback reported them visited, and keeps a bounded record of
 * what each shim was asked and told. Feedback raises the visit counts that the next ranking sorts
 * by; a context already handed out does not change. Each shim guards its counts and records with
 * its own mutex. A separate process-wide registry, under its own lock, lists the shims made
 * through create.
 */
#include "kestros/augurel/AugurelShim.h"

#include <algorithm>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"

namespace kestros::augurel {

namespace {
// Rankings and feedback a shim keeps; older ones drop first.
constexpr size_t kMaxRecorded = 256;

// Holds weak pointers, so being listed here does not keep a shim alive; its clients own it.
struct Registry {
    std::mutex m;
    std::vector<std::weak_ptr<Shim>> made;
};
Registry& registry() {
    // Allocated once and never deleted, so the registry stays usable while other statics are being
    // destroyed at exit.
    static Registry* r = [] {
        auto* r = new Registry;
        registerSingletonReset([r] {
            std::lock_guard lock(r->m);
            r->made.clear();
        });
        return r;
    }();
    return *r;
}

// Call after each append, with the owner's lock held. With 257 entries the single oldest is
// erased; at 256 or fewer nothing happens.
template <class T>
void keepBounded(std::vector<T>& v) {
    if (v.size() > kMaxRecorded) v.erase(v.begin(), v.begin() + ptrdiff_t(v.size() - kMaxRecorded));
}
}  // namespace

plist::Value AGRNoDetailProposal() { return plist::Value::dictionary({{"AGRProposalDetail", "AGRNoDetail"}}); }

std::shared_ptr<Shim> Shim::create(std::string databasePath, std::string modelPath, std::string propertyListPath) {
    auto s = std::make_shared<Shim>(std::move(databasePath), std::move(modelPath), std::move(propertyListPath));
    auto& r = registry();
    std::lock_guard lock(r.m);
    // Drops entries of destroyed shims, so the list does not grow with every shim ever made.
    std::erase_if(r.made, [](auto& w) { return w.expired(); });
    r.made.push_back(s);
    return s;
}

RankingContextPtr Shim::rankItems(const std::vector<plist::Value>& items, bool, size_t numberOfRankedItems) {
    std::lock_guard lock(m_);
    auto context = std::make_shared<RankingContext>();
    context->serial = nextSerial_++;
    context->items = items;
    std::vector<std::pair<std::string, size_t>> candidates;
    for (auto& item : items) {
        auto id = item.isDictionary() ? item.getString(AGRItemIdentifierKey) : std::nullopt;
        if (!id) {
            KESTROS_LOG(log::kDebug, "Prediction shim: dropped an item without an identifier");
            continue;
        }
        // Looks up with find rather than operator[], which would insert a zero count for each item
        // merely ranked and make it show up in visitCounts.
        auto it = visits_.find(*id);
        candidates.emplace_back(*id, it == visits_.end() ? 0 : it->second);
    }
    // Must be a stable sort: items with equal counts, such as all of them before any feedback,
    // keep the caller's order.
    std::stable_sort(candidates.begin(), candidates.end(), [](auto& a, auto& b) { return a.second > b.second; });
    for (size_t i = 0; i < candidates.size() && i < numberOfRankedItems; ++i)
        context->rankedIdentifiers.push_back(candidates[i].first);
    rankings_.push_back(context);
    keepBounded(rankings_);
    return context;
}

bool Shim::feedback(const RankingContextPtr& context, const std::vector<plist::Value>& visitedItems) {
    if (!context) return false;
    std::lock_guard lock(m_);
    // Counts each occurrence, so an item listed twice adds two visits. The items are not compared
    // with those of the context, and ones without a string identifier are skipped.
    for (auto& item : visitedItems)
        if (auto id = item.isDictionary() ? item.getString(AGRItemIdentifierKey) : std::nullopt) ++visits_[*id];
    feedbacks_.push_back({context, visitedItems});
    keepBounded(feedbacks_);
    return true;
}

std::vector<RankingContextPtr> Shim::rankings() const {
    std::lock_guard lock(m_);
    return rankings_;
}

std::vector<Shim::Feedback> Shim::feedbacks() const {
    std::lock_guard lock(m_);
    return feedbacks_;
}

std::map<std::string, size_t> Shim::visitCounts() const {
    std::lock_guard lock(m_);
    return visits_;
}

std::vector<ShimPtr> shimsMade() {
    auto& r = registry();
    std::lock_guard lock(r.m);
    std::vector<ShimPtr> out;
    for (auto it = r.made.rbegin(); it != r.made.rend(); ++it)
        if (auto s = it->lock()) out.push_back(s);
    return out;
}

void resetForTests() {
    auto& r = registry();
    std::lock_guard lock(r.m);
    r.made.clear();
}

}  // namespace kestros::augurel
