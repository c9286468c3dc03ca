#include "SpokelTouch/Elements/SPTElementLabelCache.h"

#include <kestros/accessibility/SRLog.h>
#include <kestros/cloudkv/KeyValueStore.h>

#include "SpokelTouch/Output/SPTConfiguration.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

std::shared_ptr<SPTElementLabelCache> SPTElementLabelCache::sharedManager() {
    // User labels are not offered on this device: every store is dropped, every lookup finds none.
    return nullptr;
}

std::shared_ptr<SPTElementLabelCache> SPTElementLabelCache::create(std::shared_ptr<kestros::cloudkv::KeyValueStore> store,
                                                                   std::optional<Preferences> preferences) {
    std::shared_ptr<SPTElementLabelCache> cache(new SPTElementLabelCache());
    cache->store_ = store ? std::move(store) : kestros::cloudkv::KeyValueStore::defaultStore();
    if (preferences) {
        cache->preferences_ = std::move(*preferences);
    } else {
        cache->preferences_.load = [] {
            return SPTConfiguration::rootConfiguration().preferenceForKey(std::string(kSPTLabelCachePreferenceKey));
        };
        cache->preferences_.save = [](const Value& v) {
            SPTConfiguration::rootConfiguration().setPreference(v, std::string(kSPTLabelCachePreferenceKey));
        };
    }
    if (cache->preferences_.load) {
        if (auto saved = cache->preferences_.load()) {
            for (auto& [key, label] : validEntries(*saved, "preferences"))
                cache->storeLocked(std::move(label), SPTElementUniqueIdentification::identificationFromKey(key));
        }
    }
    cache->labelCacheAccessQueue_ = kestros::dispatch::Queue::createSerial(kSPTLabelCacheQueueLabel);
    cache->cloudQueue_ = kestros::dispatch::Queue::createSerial(
        kSPTLabelCacheCloudQueueLabel, kestros::dispatch::Queue::global(kestros::dispatch::Priority::Default));
    cache->cloudChanged();
    std::weak_ptr<SPTElementLabelCache> weak = cache;
    cache->observerToken_ = cache->store_->addObserver([weak](const Value&) {
        if (auto self = weak.lock()) self->cloudChanged();
    });
    return cache;
}

SPTElementLabelCache::~SPTElementLabelCache() {
    if (store_ && observerToken_) store_->removeObserver(observerToken_);
}

std::vector<std::pair<std::string, std::string>> SPTElementLabelCache::validEntries(const Value& dictionary,
                                                                                    const char* source) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!dictionary.isDictionary()) {
        SR_LOG(ax::kSRLogElements, 1, "label cache: {} labels are not a dictionary; ignored", source);
        return out;
    }
    size_t dropped = 0;
    for (const auto& [key, value] : dictionary.entries()) {
        if (out.size() >= kMaxEntries) {
            ++dropped;
            continue;
        }
        if (key.empty() || key.size() > kMaxKeyBytes || !value.isString() || value.stringValue().empty() ||
            value.stringValue().size() > kMaxLabelBytes) {
            ++dropped;
            continue;
        }
        out.emplace_back(key, value.stringValue());
    }
    if (dropped) SR_LOG(ax::kSRLogElements, 1, "label cache: dropped {} {} entries that are not bounded texts", dropped, source);
    return out;
}

void SPTElementLabelCache::storeUserLabel(std::optional<std::string> label,
                                          const SPTElementUniqueIdentificationPtr& identification) {
    if (!identification) return;
    if (label && label->size() > kMaxLabelBytes) {
        SR_LOG(ax::kSRLogElements, 1, "label cache: refusing a label of {} bytes", label->size());
        return;
    }
    auto id = identification->copy();
    std::weak_ptr<SPTElementLabelCache> weak = weak_from_this();
    labelCacheAccessQueue_->async([weak, label = std::move(label), id] {
        auto self = weak.lock();
        if (!self) return;
        bool removed = self->storeLocked(label, id);
        self->saveLocked();
        self->publishLocked(removed);
    });
}

std::optional<std::string> SPTElementLabelCache::userLabelForIdentification(const SPTElementUniqueIdentificationPtr& identification) {
    if (!identification) return std::nullopt;
    return labelCacheAccessQueue_->syncValue([&]() -> std::optional<std::string> {
        const Entry* e = findLocked(*identification);
        if (!e) return std::nullopt;
        return e->label;
    });
}

std::vector<std::pair<std::string, std::string>> SPTElementLabelCache::entries() {
    return labelCacheAccessQueue_->syncValue([&] {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& e : labelCache_) out.emplace_back(e.identification->hashKey(), e.label);
        return out;
    });
}

bool SPTElementLabelCache::storeLocked(std::optional<std::string> label,
                                       const SPTElementUniqueIdentificationPtr& identification) {
    // Every identity equal to this one goes, whether the label is replaced or removed.
    bool removed = std::erase_if(labelCache_, [&](const Entry& e) { return e.identification->isEqual(*identification); }) > 0;
    if (!label || label->empty()) return removed;
    if (labelCache_.size() >= kMaxEntries) {
        SR_LOG(ax::kSRLogElements, 1, "label cache: full at {} labels; not stored", labelCache_.size());
        return removed;
    }
    labelCache_.push_back({identification, std::move(*label)});
    return removed;
}

const SPTElementLabelCache::Entry* SPTElementLabelCache::findLocked(const SPTElementUniqueIdentification& identification) const {
    for (const auto& e : labelCache_)
        if (e.identification->isEqual(identification)) return &e;
    return nullptr;
}

void SPTElementLabelCache::reconcileLocked(const Value& cloud) {
    bool added = false;
    for (auto& [key, label] : validEntries(cloud, "cloud")) {
        auto id = SPTElementUniqueIdentification::identificationFromKey(key);
        // The same comparison as a lookup: a local label for an equal identity stays.
        if (findLocked(*id)) continue;
        if (labelCache_.size() >= kMaxEntries) break;
        SR_LOG(ax::kSRLogElements, 3, "label cache: took a cloud label for {}", key);
        labelCache_.push_back({std::move(id), std::move(label)});
        added = true;
    }
    if (added) saveLocked();
}

void SPTElementLabelCache::saveLocked() {
    if (!preferences_.save) return;
    std::vector<kestros::plist::Entry> entries;
    entries.reserve(labelCache_.size());
    for (const auto& e : labelCache_) {
        if (e.label.empty()) {
            SR_LOG(ax::kSRLogElements, 2, "***Label cache had a nil value in it. That is not good.");
            continue;
        }
        entries.push_back({e.identification->hashKey(), Value(e.label)});
    }
    preferences_.save(Value::dictionary(std::move(entries)));
}

void SPTElementLabelCache::publishLocked(bool evenWhenEmpty) {
    if (labelCache_.empty() && !evenWhenEmpty) return;
    std::vector<kestros::plist::Entry> entries;
    entries.reserve(labelCache_.size());
    for (const auto& e : labelCache_) entries.push_back({e.identification->hashKey(), Value(e.label)});
    auto store = store_;
    cloudQueue_->async([store, dictionary = Value::dictionary(std::move(entries))] {
        if (!store->setObject(kSPTLabelCacheCloudKey, dictionary)) {
            SR_LOG(ax::kSRLogElements, 1, "label cache: the cloud refused {} labels", dictionary.size());
            return;
        }
        store->synchronize();
        SR_LOG(ax::kSRLogElements, 3, "label cache: published {} labels", dictionary.size());
    });
}

void SPTElementLabelCache::cloudChanged() {
    std::weak_ptr<SPTElementLabelCache> weak = weak_from_this();
    cloudQueue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->store_->synchronize();
        auto cloud = self->store_->objectForKey(kSPTLabelCacheCloudKey);
        SR_LOG(ax::kSRLogElements, 3, "label cache: cloud has {}", cloud ? std::to_string(cloud->size()) + " labels" : "none");
        self->labelCacheAccessQueue_->async([weak, cloud = std::move(cloud)] {
            auto self = weak.lock();
            if (!self) return;
            if (cloud && cloud->isDictionary()) self->reconcileLocked(*cloud);
            else self->publishLocked();
        });
    });
}

}  // namespace spokeltouch
