#include "QRM/Modules/CallModule/ImsAuthRecords.h"

#include <limits>

using namespace kestros::qpc;

namespace ims {
namespace {

bool isDict(const qpc_object_t& o) { return o && qpc_get_type(o) == QPC_TYPE_DICTIONARY; }

qpc_object_t stringArray(const std::vector<std::string>& list) {
    auto a = qpc_array_create();
    for (const auto& s : list) qpc_array_append_value(a, qpc_string_create(s.c_str()));
    return a;
}

void setBytes(const qpc_object_t& d, const char* key, const Bytes& b) {
    qpc_dictionary_set_data(d, key, b.data(), b.size());
}

// A present data value replaces out; anything else leaves it.
void readBytes(const qpc_object_t& d, const char* key, Bytes& out) {
    auto v = qpc_dictionary_get_value(d, key);
    if (!v || qpc_get_type(v) != QPC_TYPE_DATA) return;
    size_t length = 0;
    auto* p = static_cast<const uint8_t*>(qpc_dictionary_get_data(d, key, &length));
    out.assign(p, p + length);
}

// A present integer in range replaces out.
template <class T>
bool readInt(const qpc_object_t& d, const char* key, T& out) {
    auto v = qpc_dictionary_get_value(d, key);
    if (!v) return false;
    int64_t n;
    if (qpc_get_type(v) == QPC_TYPE_INT64) n = qpc_int64_get_value(v);
    else if (qpc_get_type(v) == QPC_TYPE_UINT64) n = static_cast<int64_t>(qpc_uint64_get_value(v));
    else return false;
    if (n < static_cast<int64_t>(std::numeric_limits<T>::min()) || n > static_cast<int64_t>(std::numeric_limits<T>::max()))
        return false;
    out = static_cast<T>(n);
    return true;
}

}  // namespace

qpc_object_t IsimFiles::Serialize() const {
    auto d = qpc_dictionary_create();
    if (!privateId.empty()) qpc_dictionary_set_string(d, "kRegKeyInfoTypePrivateID", privateId.c_str());
    if (!publicIds.empty()) qpc_dictionary_set_value(d, "kRegKeyInfoTypePublicID", stringArray(publicIds));
    if (!domain.empty()) qpc_dictionary_set_string(d, "kRegKeyInfoTypeDomain", domain.c_str());
    if (!sim.empty()) qpc_dictionary_set_value(d, "kRegKeyInfoTypeSim", stringArray(sim));
    if (!pco.empty()) qpc_dictionary_set_value(d, "kRegKeyInfoTypePco", stringArray(pco));
    return d;
}

namespace aka {

std::string asString(uint8_t mode) {
    switch (mode) {
        case kAKA: return "AKA";
        case kGBA_BS: return "GBA-BS";
        case kGBA_NAF: return "GBA-NAF";
        case kGBA_ME: return "GBA-ME";
        default: return {};
    }
}

bool Request::Deserialize(const qpc_object_t& d) {
    if (!isDict(d)) return false;
    readInt(d, "kRegKeyAuthRequestContext", context);
    readInt(d, "kRegKeyAuthRequestMode", mode);
    if (mode == kAKA || mode == kGBA_BS || mode == kGBA_ME) {
        readBytes(d, "kRegKeyAuthRequestRand", rand);
        readBytes(d, "kRegKeyAuthRequestToken", autn);
    } else if (mode == kGBA_NAF) {
        readBytes(d, "kIMSRegKeyAuthRequestNafId", nafId);
        readBytes(d, "kRegKeyAuthRequestRand", rand);
        readBytes(d, "kIMSRegKeyAuthRequestGbaBTid", bTid);
        readBytes(d, "kIMSRegKeyAuthRequestGbaKeyLifetime", keyLifetime);
    }
    readInt(d, "kRegKeyAuthTransactionId", transactionId);
    return true;
}

bool Request::isValid() const {
    switch (mode) {
        case kAKA:
        case kGBA_BS:
        case kGBA_ME: return !rand.empty() && !autn.empty();
        case kGBA_NAF: return !nafId.empty() && !rand.empty() && !bTid.empty() && !keyLifetime.empty();
        default: return false;
    }
}

bool AuthSuccess::isValid(uint8_t mode) const {
    switch (mode) {
        case kAKA:
        case kGBA_ME: return !res.empty() && !ik.empty() && !ck.empty();
        case kGBA_BS: return !res.empty();
        case kGBA_NAF: return !ksExtNaf.empty();
        default: return false;
    }
}

qpc_object_t AuthSuccess::Serialize(uint8_t mode) const {
    if (!isValid(mode)) return nullptr;
    auto d = qpc_dictionary_create();
    if (mode == kGBA_NAF) {
        setBytes(d, "kIMSRegKeyAuthResultExtNaf", ksExtNaf);
    } else if (mode == kGBA_BS) {
        setBytes(d, "kRegKeyAuthResultResp", res);
    } else {
        setBytes(d, "kRegKeyAuthResultInteg", ik);
        setBytes(d, "kRegKeyAuthResultCipher", ck);
        setBytes(d, "kRegKeyAuthResultResp", res);
    }
    return d;
}

bool AuthSuccess::Deserialize(uint8_t mode, const qpc_object_t& d) {
    if (!isDict(d)) return false;
    if (mode == kGBA_NAF) {
        readBytes(d, "kIMSRegKeyAuthResultExtNaf", ksExtNaf);
    } else if (mode == kAKA || mode == kGBA_ME) {
        readBytes(d, "kRegKeyAuthResultCipher", ck);
        readBytes(d, "kRegKeyAuthResultInteg", ik);
        readBytes(d, "kRegKeyAuthResultResp", res);
    } else if (mode == kGBA_BS) {
        readBytes(d, "kRegKeyAuthResultResp", res);
    }
    return true;
}

qpc_object_t AuthSyncFailure::Serialize() const {
    if (auts.empty()) return nullptr;
    auto d = qpc_dictionary_create();
    setBytes(d, "kRegKeyAuthResultAuts", auts);
    return d;
}

bool AuthSyncFailure::Deserialize(const qpc_object_t& d) {
    if (!isDict(d)) return false;
    readBytes(d, "kRegKeyAuthResultAuts", auts);
    return true;
}

qpc_object_t Response::Serialize() const {
    auto d = qpc_dictionary_create();
    qpc_dictionary_set_int64(d, "kRegKeyAuthRequestContext", context);
    qpc_dictionary_set_int64(d, "kRegKeyAuthRequestMode", mode);
    qpc_dictionary_set_int64(d, "kRegKeyAuthResult", result);
    qpc_dictionary_set_int64(d, "kRegKeyAuthTransactionId", transactionId);
    if (result == 1)
        if (auto s = success.Serialize(mode)) qpc_dictionary_set_value(d, "kRegKeyAuthResultSuccess", s);
    if (result == 2)
        if (auto f = syncFailure.Serialize()) qpc_dictionary_set_value(d, "kRegKeyAuthResultSFailure", f);
    return d;
}

bool Response::Deserialize(const qpc_object_t& d) {
    if (!isDict(d)) return false;
    result = 0;
    readInt(d, "kRegKeyAuthRequestContext", context);
    readInt(d, "kRegKeyAuthRequestMode", mode);
    if (!readInt(d, "kRegKeyAuthResult", result)) return false;
    if (!readInt(d, "kRegKeyAuthTransactionId", transactionId)) return false;
    if (result == 2) return syncFailure.Deserialize(qpc_dictionary_get_value(d, "kRegKeyAuthResultSFailure"));
    if (result == 1) return success.Deserialize(mode, qpc_dictionary_get_value(d, "kRegKeyAuthResultSuccess"));
    return true;
}

}  // namespace aka

qpc_object_t AuthChallengeResponse::Serialize() const {
    auto d = qpc_dictionary_create();
    qpc_dictionary_set_int64(d, "kRegKeyAuthType", type);
    if (type == 1 && response)
        if (auto r = response->Serialize()) qpc_dictionary_set_value(d, "kRegKeyAuthResult", r);
    return d;
}

}  // namespace ims
