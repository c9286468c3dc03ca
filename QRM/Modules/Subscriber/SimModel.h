#pragma once
// The SIM model: what the radio stack knows of the SIM card and the operations it offers on it.
// Two instances use this interface: the radio module's own SIM model, and the subscriber service,
// the process-wide SIM model that a component may register. A device without a baseband has
// neither; callers take their no-model path.
//
// PINs, PUKs, authentication challenges and their results pass through here unchanged and are
// never logged.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QRM/Modules/Subscriber/SubscriberDefinitions.h"
#include "kestros/qpc/Api.h"

// The SIM model predates the subscriber namespace; its callers name the types unqualified.
using subscriber::SimAuthType;
using subscriber::kEAP_SIM;
using subscriber::kEAP_AKA;
using subscriber::kIMS_AKA;
using subscriber::kIMS_GBA_BS;
using subscriber::kIMS_GBA_NAF;

// "kEAP_SIM" ... "kIMS_GBA_NAF"; "???" for other values.
const char* getSimAuthTypeName(int32_t type);

// Identity-string identifiers of copyIdentityString.
inline constexpr int32_t kSimIdentityIccid = 0;
inline constexpr int32_t kSimIdentityImsi = 3;
inline constexpr int32_t kSimIdentityLastKnown = 34;
// Binary-field identifiers of copyBinaryField.
inline constexpr int32_t kSimFieldGid1 = 1;
inline constexpr int32_t kSimFieldGid2 = 2;

// Authentication parameters by number (0 RAND, 1 AUTN, 2 NAF id, 3 SRES, 4 Kc, 5 RES, 6 CK,
// 7 IK, 8 Ks_ext_NAF, 9 AUTS), in ascending order.
using SimAuthParameters = std::map<int32_t, std::vector<uint8_t>>;
inline constexpr int32_t kSimAuthParamRand = 0;
inline constexpr int32_t kSimAuthParamAutn = 1;
inline constexpr int32_t kSimAuthParamSres = 3;
inline constexpr int32_t kSimAuthParamKc = 4;

// The last SIM authentication.
struct SimAuthInfo {
    std::vector<uint8_t> rand;
    std::vector<uint8_t> sres;
    std::vector<uint8_t> kc;
};

// What an EAP-SIM authentication request carries along to its completion.
struct SimAuthRequest {
    std::vector<uint8_t> challenge;
    std::vector<uint8_t> rand;
    kestros::qpc::qpc_connection_t connection;  // the requesting client
};

using SimAuthCompletion = std::function<void(const SimAuthParameters& result)>;

class SimModel {
public:
    virtual ~SimModel();

    virtual subscriber::SimState getSimState(subscriber::SimCard card) = 0;
    virtual uint32_t getSimTrayStatus() = 0;
    virtual void verifyPin(const std::string& pin) = 0;
    virtual void unblockPin(const std::string& puk, const std::string& newPin) = 0;
    // PIN retries in the low 32 bits, PUK retries in the high 32 bits.
    virtual uint64_t getRetryCounts() = 0;
    virtual void changePinPassword(const std::string& oldPin, const std::string& newPin) = 0;
    virtual void saveSimLockValue(bool enabled, const std::string& pin) = 0;
    virtual void fetchSimLockValue() = 0;
    // out stays as it was when the model has no such value.
    virtual void copyIdentityString(int32_t identifier, std::string& out) = 0;
    virtual void copyBinaryField(int32_t identifier, std::vector<uint8_t>& out) = 0;
    // The completions run later, on the model's queue.
    virtual void authenticateUicc(const std::string& clientName, SimAuthType type,
                                  const SimAuthParameters& parameters, SimAuthCompletion completion) = 0;
    virtual void authenticateSim(const std::string& clientName, const std::vector<uint8_t>& rand,
                                 const SimAuthRequest& request, SimAuthCompletion completion) = 0;
    virtual std::optional<SimAuthInfo> copyAuthInfo() = 0;
    virtual void resetCsim(std::function<void(bool success)> completion) = 0;
    // Writes a file of the USIM (identifier as the card names it); the completion runs later with
    // whether it worked. A model that cannot write files answers false.
    virtual void writeFile(int32_t fileId, const std::vector<uint8_t>& content, std::function<void(bool success)> completion) {
        (void)fileId, (void)content;
        if (completion) completion(false);
    }
};

// The process-wide subscriber service. Empty until a component registers one; nothing in this
// build does. Copies are taken under the holder's mutex.
void setSharedSimModel(std::shared_ptr<SimModel> model);
std::shared_ptr<SimModel> copySharedSimModel();
