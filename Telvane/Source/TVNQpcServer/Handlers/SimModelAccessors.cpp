#include "Telvane/Source/TVNQpcServer/Handlers/SimModelAccessors.h"

#include <cstring>

#include "QRM/Modules/Registration/RegistrationInterface.h"
#include "Telvane/Source/Utilities/MccMnc.h"

namespace qpc = kestros::qpc;

std::shared_ptr<SimModel> getSharedSimModel() { return copySharedSimModel(); }

int32_t getSimStatusCode(SimModel* model) {
    // Client numbers by subscriber::SimState 0..9.
    static constexpr int32_t kStatus[] = {12, 0, 12, 2, 12, 1, 8, 10, 9, 14};
    if (!model) return 12;
    int32_t state = model->getSimState(subscriber::kSimCardGw);
    if (state < 0 || state > 9) return 12;
    return kStatus[state];
}

void getImsi(SimModel* model, std::string& out) {
    if (model) model->copyIdentityString(kSimIdentityImsi, out);
}

void getIccid(SimModel* model, std::string& out) {
    if (model) model->copyIdentityString(kSimIdentityIccid, out);
}

void splitImsi(const std::string& imsi, std::string& mcc, std::string& mnc) {
    mcc.clear();
    mnc.clear();
    if (imsi.size() <= 2) return;
    mcc = imsi.substr(0, 3);
    unsigned mccNumber = 0;
    for (char c : mcc) {
        if (c < '0' || c > '9') break;
        mccNumber = mccNumber * 10 + static_cast<unsigned>(c - '0');
    }
    if (isThreeDigitMncCountry(mccNumber, imsi)) {
        if (imsi.size() > 5) mnc = imsi.substr(3, 3);
    } else if (imsi.size() > 4) {
        mnc = imsi.substr(3, 2);
    }
}

namespace {
std::string identity(SimModel* model, int32_t id) {
    std::string text;
    if (model) model->copyIdentityString(id, text);
    return text;
}

void copyIfFits(const std::string& value, char* buffer, size_t capacity) {
    if (!buffer || value.size() >= capacity) return;
    std::memcpy(buffer, value.data(), value.size());
    buffer[value.size()] = '\0';
}

bool copyField(SimModel* model, int32_t field, uint8_t* buffer, size_t& length) {
    if (!model || !buffer) return false;
    std::vector<uint8_t> bytes;
    model->copyBinaryField(field, bytes);
    if (bytes.empty()) return false;
    size_t n = std::min(bytes.size(), length);
    std::memcpy(buffer, bytes.data(), n);
    if (n < length) buffer[n] = 0;
    length = n;
    return true;
}
}  // namespace

void getImsiMcc(SimModel* model, std::string& out) {
    std::string mnc;
    splitImsi(identity(model, kSimIdentityImsi), out, mnc);
}

void getImsiMnc(SimModel* model, std::string& out) {
    std::string mcc;
    splitImsi(identity(model, kSimIdentityImsi), mcc, out);
}

void getLastKnownMcc(SimModel* model, std::string& out) {
    std::string mnc;
    splitImsi(identity(model, kSimIdentityLastKnown), out, mnc);
}

void copyImsiMcc(SimModel* model, char* buffer, size_t capacity) {
    std::string v;
    getImsiMcc(model, v);
    copyIfFits(v, buffer, capacity);
}

void copyImsiMnc(SimModel* model, char* buffer, size_t capacity) {
    std::string v;
    getImsiMnc(model, v);
    copyIfFits(v, buffer, capacity);
}

void copyLastKnownMcc(SimModel* model, char* buffer, size_t capacity) {
    std::string v;
    getLastKnownMcc(model, v);
    copyIfFits(v, buffer, capacity);
}

bool copyGid1(SimModel* model, uint8_t* buffer, size_t& length) { return copyField(model, kSimFieldGid1, buffer, length); }
bool copyGid2(SimModel* model, uint8_t* buffer, size_t& length) { return copyField(model, kSimFieldGid2, buffer, length); }

void verifyPin(SimModel* model, const std::string& pin) {
    if (model) model->verifyPin(pin);
}

void unblockPin(SimModel* model, const std::string& puk, const std::string& newPin) {
    if (model) model->unblockPin(puk, newPin);
}

uint32_t getPinRetryCount(SimModel* model) {
    return model ? static_cast<uint32_t>(model->getRetryCounts() & 0xffffffffu) : 0;
}

uint32_t getPukRetryCount(SimModel* model) { return model ? static_cast<uint32_t>(model->getRetryCounts() >> 32) : 0; }

void changePinPassword(SimModel* model, const std::string& oldPin, const std::string& newPin) {
    if (model) model->changePinPassword(oldPin, newPin);
}

void saveSimLockValue(SimModel* model, bool enabled, const std::string& pin) {
    if (model) model->saveSimLockValue(enabled, pin);
}

void fetchSimLockValue(SimModel* model) {
    if (model) model->fetchSimLockValue();
}

bool copyAuthInfo(SimModel* model, std::vector<uint8_t>& rand, std::vector<uint8_t>& sres, std::vector<uint8_t>& kc) {
    if (!model) return false;
    std::optional<SimAuthInfo> info = model->copyAuthInfo();
    if (!info) return false;
    rand = std::move(info->rand);
    sres = std::move(info->sres);
    kc = std::move(info->kc);
    return true;
}

bool isNetworkSelectionMenuEnabled() {
    auto registration = getSharedRegistrationModel();
    return registration && registration->isNetworkSelectionMenuEnabled();
}

void parseAppDataPolicy(AppDataPolicy& entry, const qpc::qpc_object_t& value) {
    if (qpc::qpc_get_type(value) != qpc::QPC_TYPE_DICTIONARY) {
        entry.bundleID.clear();
        return;
    }
    const char* bundle = qpc::qpc_dictionary_get_string(value, "bundleID");
    entry.bundleID = bundle ? bundle : "";
    qpc::qpc_object_t allowed = qpc::qpc_dictionary_get_value_of_type(value, "dataAllowed", qpc::QPC_TYPE_BOOL);
    entry.dataAllowed = allowed && qpc::qpc_bool_get_value(allowed);
}

std::vector<AppDataPolicy> readAppDataPolicyList(const qpc::qpc_object_t& list) {
    std::vector<AppDataPolicy> entries;
    if (qpc::qpc_get_type(list) != qpc::QPC_TYPE_ARRAY) return entries;
    size_t count = qpc::qpc_array_get_count(list);
    entries.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        entries.emplace_back();
        parseAppDataPolicy(entries.back(), qpc::qpc_array_get_value(list, i));
    }
    return entries;
}
