#pragma once

// The simulated credential-policy kernel service ("QuillonKVQ"). Structure method 0 takes a
// command record: the ASCII bytes "DRCS", the command, a zero byte, two reserved zero bytes, then
// the command's data:
//   18 check a handle     data: 16-byte handle   answer 5: valid flag (u32), trace level (u8)
//    2 delete a context   data: 16-byte handle   no answer
//    3 verify a policy    data: verify-policy record (handle, zero-terminated name, flag,
//                         option, parameter type, size and data; little-endian)
//                         answer: satisfied flag (u32), then one requirement record
// A requirement record is a 16-byte header (type, two words the service alone interprets, data
// size) and its data: leaf types 1, 2, 3, 6, 8, 9, 10 carry their bytes; types 4 and 5 a count and
// that many records; type 7 a K, a count and that many records.
// A handle of sixteen zero bytes, or one listed as invalid, is not valid; a policy is answered as
// scripted (by handle and name, else by name), else refused with a bare leaf requirement. A
// malformed record, an unknown command or a too small output capacity is refused and recorded.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kestros/nfc/KernelService.h"

namespace kestros::nfc::kernel {

inline constexpr const char* kKVQServiceName = "QuillonKVQ";

class KVQService : public Service {
public:
    using Bytes = std::vector<uint8_t>;

    struct PolicyAnswer {
        bool satisfied = false;
        // The requirement record that follows the satisfied flag.
        Bytes requirement = leaf(1, {});
    };

    struct Settings {
        Return openResult = kReturnSuccess;
        uint8_t traceLevel = 60;
        std::set<Bytes> invalidHandles;
        std::map<std::string, PolicyAnswer> policies;
        std::map<std::pair<Bytes, std::string>, PolicyAnswer> policiesByHandle;
        // A command listed here answers this code instead of its answer.
        std::map<uint8_t, Return> commandResults;
        // A command listed here answers exactly these bytes.
        std::map<uint8_t, Bytes> rawAnswers;
    };

    struct Request {
        uint32_t selector = 0;
        Bytes bytes;
    };

    // A verify-policy request as the service read it.
    struct Verification {
        Bytes handle;
        std::string policy;
        uint8_t flag = 0;
        uint32_t option = 0;
        uint32_t parameterType = 0;
        Bytes parameterData;
    };

    // Requirement records, for scripts.
    static Bytes leaf(uint32_t type, const Bytes& data, uint32_t word1 = 0, uint32_t word2 = 0);
    static Bytes all(uint32_t type, const std::vector<Bytes>& subrequirements);  // types 4 and 5
    static Bytes kOfN(uint32_t k, const std::vector<Bytes>& subrequirements);

    Settings settings() const;
    void setSettings(Settings settings);
    std::vector<Request> requests() const;
    std::vector<Verification> verifications() const;
    // Handles whose context the service was asked to delete, in order.
    std::vector<Bytes> deletedHandles() const;
    size_t opens() const;

    Return openUserClient(pid_t task, uint32_t type) override;
    Return callStructMethod(uint32_t selector, const uint8_t* in, size_t inSize, uint8_t* out,
                            size_t* outSize) override;

private:
    mutable std::mutex mutex_;
    Settings settings_;
    std::vector<Request> requests_;
    std::vector<Verification> verifications_;
    std::vector<Bytes> deleted_;
    size_t opens_ = 0;
};

}  // namespace kestros::nfc::kernel
