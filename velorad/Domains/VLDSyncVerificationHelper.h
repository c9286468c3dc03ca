#pragma once

// Sums of one sync verification pass: every chunk of a full sync run comes here instead of going
// to the server. Per group (sync request and domain-object class) it counts the objects and sums
// the CRC-32 of their identifiers, so that the server can compare its copy without the data.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestros/af/AFSyncInfo.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Domains/VLDSyncChunkInfo.h"

class VLDSyncVerificationHelper {
public:
    // Group key -> the identifier texts of one chunk that went into the sums.
    using PartialResult = std::map<std::string, std::vector<std::string>>;

    // The group of a domain object: "<normalized key of the request>-<encoded class name>".
    static std::string groupKey(const kestros::af::AFSyncInfo& info, const std::string& encodedClassName);
    // CRC-32 (from 0) of the text's UTF-8 bytes.
    static uint32_t identifierCRC(const std::string& identifier);

    // Removals play no part in verification. The handler, when given, is called once with the
    // chunk's summed identifiers, and not at all when none was summed.
    void handleSyncChunkInfo(const VLDSyncChunkInfo& chunk, const kestros::af::AFSyncInfo& info,
                             const std::function<void(const PartialResult&)>& completion = nullptr);
    // One checksum per group seen, with its count and decimal sum filled in.
    std::vector<std::shared_ptr<kestros::vco::VCOSyncGroupChecksum>> checksums();

private:
    std::map<std::string, std::shared_ptr<kestros::vco::VCOSyncGroupChecksum>> checksums_;
    std::map<std::string, int64_t> idCRCChecksums_;
};
