#pragma once
// The SIM-held facts that travel between the daemon and the IMS agent: the ISIM identities with
// the P-CSCF lists, and the AKA/GBA challenge and its answer. They hold identities and derived
// keys for one exchange only; nothing here logs.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestros/qpc/Api.h"

namespace ims {

using Bytes = std::vector<uint8_t>;

struct IsimFiles {
    std::string privateId;
    std::vector<std::string> publicIds;
    std::string domain;
    std::vector<std::string> sim;  // P-CSCF addresses of the ISIM
    std::vector<std::string> pco;  // P-CSCF addresses the network gave
    // Only members that are not empty; never null.
    kestros::qpc::qpc_object_t Serialize() const;
};

namespace aka {

enum Mode : uint8_t { kAKA = 0, kGBA_BS = 1, kGBA_NAF = 2, kGBA_ME = 3 };
// "AKA", "GBA-BS", "GBA-NAF", "GBA-ME"; empty for other values.
std::string asString(uint8_t mode);

struct Request {
    uint8_t context = 0;
    uint8_t mode = kAKA;
    Bytes rand, autn, nafId, bTid, keyLifetime;
    uint32_t transactionId = 0;
    // Present keys of the right type replace their member; false for a null or non-dictionary.
    bool Deserialize(const kestros::qpc::qpc_object_t& dict);
    bool isValid() const;
};

struct AuthSuccess {
    Bytes res, ik, ck, ksExtNaf;
    bool isValid(uint8_t mode) const;
    // Null when not valid for the mode.
    kestros::qpc::qpc_object_t Serialize(uint8_t mode) const;
    bool Deserialize(uint8_t mode, const kestros::qpc::qpc_object_t& dict);
};

struct AuthSyncFailure {
    Bytes auts;
    kestros::qpc::qpc_object_t Serialize() const;  // null when AUTS is empty
    bool Deserialize(const kestros::qpc::qpc_object_t& dict);
};

}  // namespace aka

class AuthResponse {
public:
    virtual ~AuthResponse() = default;
    virtual kestros::qpc::qpc_object_t Serialize() const = 0;
    virtual bool Deserialize(const kestros::qpc::qpc_object_t& dict) = 0;
};

namespace aka {

class Response : public AuthResponse {
public:
    uint8_t context = 0;
    uint8_t mode = kAKA;
    // 1 success, 2 synchronisation failure, anything else failure.
    int32_t result = 3;
    AuthSuccess success;
    AuthSyncFailure syncFailure;
    int32_t transactionId = 0;

    kestros::qpc::qpc_object_t Serialize() const override;
    bool Deserialize(const kestros::qpc::qpc_object_t& dict) override;
};

}  // namespace aka

struct AuthChallengeResponse {
    int32_t type = 1;  // 1: an AKA or GBA answer
    std::unique_ptr<AuthResponse> response;
    kestros::qpc::qpc_object_t Serialize() const;  // never null
};

}  // namespace ims
