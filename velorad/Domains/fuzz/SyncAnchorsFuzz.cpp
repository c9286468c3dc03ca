// What a sync run takes from outside: the server's anchors (ordered for the run) and a service's
// chunk of domain-object dictionaries (summed by verification). Input: a property list
// {"anchors": [...], "toAdd": [...], "toRemove": [...]}.
#include <set>
#include <string>

#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "velorad/Domains/VLDSyncManager.h"
#include "velorad/Domains/VLDSyncVerificationHelper.h"

using namespace kestros;

// Decodes one property list and feeds its parts to two separate consumers: the anchors go to the
// sync manager's ordering, and the objects to add and remove go to one verification helper as a
// single chunk. After each consumer it checks rules that must hold whatever the input was, and
// reports a break through fuzz::fail. Oversized, undecodable or non-dictionary input is dropped
// before either consumer runs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    (void)fuzz::temporaryRoot();
    auto input = plist::decode(std::span(data, size));
    if (!input || !input->isDictionary()) return 0;

    std::vector<VLDSyncManager::AnchorPtr> anchors;
    if (auto list = input->getArray("anchors")) {
        for (size_t i = 0; const plist::Value* e = list->get(i); ++i) {
            auto anchor = vco::VCOSyncAnchor::initWithDictionary(*e);
            // Entries that do not convert are skipped, so the size check below compares with the
            // anchors really handed over.
            if (anchor && *anchor) anchors.push_back(*anchor);
        }
    }
    auto sorted = VLDSyncManager::_sortedAnchorsFromAnchors(anchors);
    // Membership is tested by address: the ordering has to return the given objects themselves,
    // not equal copies.
    std::set<const void*> given;
    for (const auto& a : anchors) given.insert(a.get());
    std::set<std::string> keyed;
    for (const auto& a : sorted) {
        if (!given.count(a.get())) fuzz::fail("an ordered anchor was not given", "");
        auto slot = a->intentSlotName();
        // Only anchors without an intent slot name must be unique by key. One with a slot name
        // stops before the insert, so it neither fails nor takes up its key.
        if (a->key() && (!slot || slot->empty()) && !keyed.insert(*a->key()).second) fuzz::fail("a key ordered twice", *a->key());
    }
    if (sorted.size() > anchors.size()) fuzz::fail("more anchors ordered than given", "");

    VLDSyncChunkInfo chunk;
    af::AFSyncInfo info;
    info.key = "com.example.fuzz";
    if (auto list = input->getArray("toAdd")) {
        std::vector<plist::Value> objects;
        for (size_t i = 0; const plist::Value* e = list->get(i); ++i) objects.push_back(*e);
        chunk.toAdd = std::move(objects);
    }
    if (auto list = input->getArray("toRemove")) {
        std::vector<plist::Value> objects;
        for (size_t i = 0; const plist::Value* e = list->get(i); ++i) objects.push_back(*e);
        chunk.toRemove = std::move(objects);
    }
    VLDSyncVerificationHelper helper;
    size_t summed = 0;
    helper.handleSyncChunkInfo(chunk, info, [&](const VLDSyncVerificationHelper::PartialResult& partial) {
        if (partial.empty()) fuzz::fail("an empty partial result was handed over", "");
        for (const auto& [group, ids] : partial) summed += ids.size();
    });
    int64_t counted = 0;
    for (const auto& c : helper.checksums()) {
        if (!c->identifierChecksum()) fuzz::fail("a group without checksum", "");
        std::string text = *c->identifierChecksum();
        // The round trip catches text that parses but prints differently, such as "007", which
        // comes back as "7".
        if (std::to_string(std::stoll(text)) != text) fuzz::fail("a checksum that is not a decimal", text);
        counted += c->count().value_or(0);
    }
    if (static_cast<size_t>(counted) < summed) fuzz::fail("fewer objects counted than summed", "");
    return 0;
}
