#include "velorad/Domains/VLDSyncVerificationHelper.h"

#include <zlib.h>

#include <set>

#include "kestros/af/AFLog.h"

namespace {
namespace af = kestros::af;
namespace vco = kestros::vco;
}  // namespace

std::string VLDNormalizedSyncKey(const std::optional<std::string>& key, const std::optional<std::string>& appBundleId,
                                 const std::optional<std::string>& intentSlotName) {
    if (appBundleId && !appBundleId->empty() && intentSlotName && !intentSlotName->empty())
        return *appBundleId + "#" + *intentSlotName;
    return key.value_or("");
}

std::string VLDNormalizedKeyForSyncInfo(const af::AFSyncInfo& info) {
    return VLDNormalizedSyncKey(info.key, info.applicationBundleIdentifier, info.intentSlotName);
}

std::string VLDNormalizedKeyForAnchor(const vco::VCOSyncAnchor& anchor) {
    return VLDNormalizedSyncKey(anchor.key(), anchor.appBundleId(), anchor.intentSlotName());
}

std::string VLDSyncVerificationHelper::groupKey(const af::AFSyncInfo& info, const std::string& encodedClassName) {
    return VLDNormalizedKeyForSyncInfo(info) + "-" + encodedClassName;
}

uint32_t VLDSyncVerificationHelper::identifierCRC(const std::string& identifier) {
    // zlib takes at most uInt bytes at a time.
    uLong crc = crc32(0L, Z_NULL, 0);
    size_t done = 0;
    while (done < identifier.size()) {
        size_t n = std::min<size_t>(identifier.size() - done, 1u << 30);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(identifier.data() + done), static_cast<uInt>(n));
        done += n;
    }
    return static_cast<uint32_t>(crc);
}

void VLDSyncVerificationHelper::handleSyncChunkInfo(const VLDSyncChunkInfo& chunk, const af::AFSyncInfo& info,
                                                    const std::function<void(const PartialResult&)>& completion) {
    if (chunk.toRemove && !chunk.toRemove->empty())
        af::AFLog(4, af::AFLogContext::Service, "Sync Verification: domain objects in toRemove list for sync verification");
    af::AFLog(6, af::AFLogContext::Service, "{} with chunk info pre {} post {} validity {} ({} to add)", __func__,
              chunk.pre.value_or("(none)"), chunk.post.value_or("(none)"), chunk.validity.value_or("(none)"),
              chunk.toAdd ? chunk.toAdd->size() : 0);

    PartialResult partial;
    std::set<std::string> touched;
    if (chunk.toAdd) {
        for (const auto& dictionary : *chunk.toAdd) {
            auto made = vco::VCODomainObject::initWithDictionary(dictionary);
            if (!made) {
                // Not a domain object: it can be neither counted nor summed.
                af::AFLog(4, af::AFLogContext::Service, "Sync verification dropped an object that is not a domain object: {}",
                          made.error().description());
                continue;
            }
            const auto& object = *made;
            const std::string& className = object->encodedClassName();
            std::string group = groupKey(info, className);
            touched.insert(group);
            auto& checksum = checksums_[group];
            if (!checksum) {
                checksum = vco::VCOSyncGroupChecksum::create();
                checksum->setDomainObjectClass(className);
                auto anchor = vco::VCOSyncAnchor::create();
                anchor->setAppBundleId(info.applicationBundleIdentifier);
                anchor->setIntentSlotName(info.intentSlotName);
                anchor->setKey(info.key);
                checksum->setSyncAnchor(anchor);
                checksum->setCount(0);
            }
            checksum->setCount(checksum->count().value_or(0) + 1);

            auto identifier = object->identifier();
            if (identifier && !identifier->empty()) {
                auto& sum = idCRCChecksums_[group];
                // Wraps like the signed 64-bit sum it is.
                sum = static_cast<int64_t>(static_cast<uint64_t>(sum) + identifierCRC(*identifier));
                if (completion) partial[group].push_back(*identifier);
            } else {
                af::AFLog(4, af::AFLogContext::Service, "Sync verification got domain object with no identifier {}", object->description());
            }
        }
    }
    for (const auto& group : touched) {
        auto anchor = checksums_[group]->syncAnchor();
        if (!anchor) continue;
        anchor->setValidity(chunk.validity);
        anchor->setGeneration(chunk.post);
    }
    if (completion && !partial.empty()) completion(partial);
}

std::vector<std::shared_ptr<vco::VCOSyncGroupChecksum>> VLDSyncVerificationHelper::checksums() {
    std::vector<std::shared_ptr<vco::VCOSyncGroupChecksum>> out;
    for (auto& [group, checksum] : checksums_) {
        auto it = idCRCChecksums_.find(group);
        long long sum = it == idCRCChecksums_.end() ? 0 : it->second;
        checksum->setIdentifierChecksum(std::to_string(sum));
        if (auto anchor = checksum->syncAnchor()) anchor->setCount(checksum->count());
        out.push_back(checksum);
    }
    return out;
}
