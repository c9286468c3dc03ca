#pragma once
// Small accessors through which the client service's handlers and other daemon components reach
// a SIM model. Each takes the SIM model its caller chose (the radio module's, or the subscriber
// service from getSharedSimModel); a null model reads as "nothing known". No accessor keeps
// state between calls.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QRM/Modules/Subscriber/SimModel.h"
#include "kestros/qpc/Api.h"

// A copy of the process-wide subscriber service (may be empty); drop it after use.
std::shared_ptr<SimModel> getSharedSimModel();

// The client SIM status number of the GW card's state (kSimStateReady gives 8; a null model or
// a state above 9 gives 12).
int32_t getSimStatusCode(SimModel* model);

void getImsi(SimModel* model, std::string& out);
void getIccid(SimModel* model, std::string& out);
void getImsiMcc(SimModel* model, std::string& out);
void getImsiMnc(SimModel* model, std::string& out);
void getLastKnownMcc(SimModel* model, std::string& out);
// The same values with a terminating NUL, written only when they fit (length < capacity).
void copyImsiMcc(SimModel* model, char* buffer, size_t capacity);
void copyImsiMnc(SimModel* model, char* buffer, size_t capacity);
void copyLastKnownMcc(SimModel* model, char* buffer, size_t capacity);

// length: the buffer's capacity in, the number of bytes copied out. A non-empty field gives true
// and at most capacity bytes (a NUL follows when room is left); an empty field gives false and
// leaves buffer and length alone.
bool copyGid1(SimModel* model, uint8_t* buffer, size_t& length);
bool copyGid2(SimModel* model, uint8_t* buffer, size_t& length);

void verifyPin(SimModel* model, const std::string& pin);
void unblockPin(SimModel* model, const std::string& puk, const std::string& newPin);
uint32_t getPinRetryCount(SimModel* model);
uint32_t getPukRetryCount(SimModel* model);
void changePinPassword(SimModel* model, const std::string& oldPin, const std::string& newPin);
void saveSimLockValue(SimModel* model, bool enabled, const std::string& pin);
void fetchSimLockValue(SimModel* model);

// True and the three arrays when the model has a last authentication; false and the arrays
// untouched otherwise.
bool copyAuthInfo(SimModel* model, std::vector<uint8_t>& rand, std::vector<uint8_t>& sres,
                  std::vector<uint8_t>& kc);

// The number of challenge bytes EAP-SIM passes on as RAND.
constexpr size_t getMaxAuthChallengeLength() { return 16; }

// Asks the radio module's registration model; false without one.
bool isNetworkSelectionMenuEnabled();

// MCC and MNC of an IMSI text (both empty for 2 characters or fewer).
void splitImsi(const std::string& imsi, std::string& mcc, std::string& mnc);

// One entry of the per-application cellular-data policy list.
struct AppDataPolicy {
    std::string bundleID;
    bool dataAllowed = false;
};
// A dictionary assigns both fields (missing or mistyped: empty, false); any other value empties
// bundleID and leaves dataAllowed.
void parseAppDataPolicy(AppDataPolicy& entry, const kestros::qpc::qpc_object_t& value);
// One entry per element of an array (none for other values).
std::vector<AppDataPolicy> readAppDataPolicyList(const kestros::qpc::qpc_object_t& list);
