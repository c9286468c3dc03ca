#include "tapnard/SecureElementWrapper/NFQVTWrapper.h"

#include "tapnard/HardwareManager/NFLog.h"
#include "tapnard/SCred/KVQLib.h"
#include "tapnard/SecureElementWrapper/QVTLib.h"

namespace tapnard {

namespace {

constexpr auto kUnit = NFLogUnit::UserAuthenticationClient;
constexpr const char* kClassName = "NFQVTWrapper";
// The class object the class methods log as.
const int kClassObject = 0;

using kestros::nfc::NFDataCreateWithBytes;
using kestros::nfc::NFDataRelease;
using Bytes = NFQVTWrapper::Bytes;

// A record over a buffer that lives as long as the call.
struct Borrowed {
    explicit Borrowed(const uint8_t* bytes, size_t length) {
        data.bytes = const_cast<uint8_t*>(bytes);
        data.length = uint32_t(length);
    }
    NFData data;
};

Borrowed borrow(const Bytes& b) { return Borrowed(b.data(), b.size()); }

// Takes the record's bytes and releases it.
Bytes take(NFData* d) {
    Bytes out;
    if (d && d->length) out.assign(d->bytes, d->bytes + d->length);
    NFDataRelease(d);
    return out;
}

// The two halves of a 16-byte response; shorter or longer halves are refused further on.
std::pair<Bytes, Bytes> halves(const Bytes& response) {
    const size_t half = response.size() == 16 ? 8 : response.size();
    return {Bytes(response.begin(), response.begin() + std::min(half, response.size())),
            response.size() == 16 ? Bytes(response.begin() + 8, response.end()) : Bytes{}};
}

}  // namespace

std::optional<Bytes> NFQVTWrapper::qvtGetHostChallenge() {
    NFData* challenge = nullptr;
    int32_t rc = QVTGetHostChallenge(&challenge);
    if (rc != kQVTSuccess) {
        NF_LOG_CLASS(kUnit, 3, &kClassObject, kClassName, "Failed to get host challenge: {}", rc);
        return std::nullopt;
    }
    return take(challenge);
}

std::optional<Bytes> NFQVTWrapper::qvtAuthorize(int32_t type, const Bytes& handle, const Bytes& seid,
                                                const Bytes& challenge, const Bytes& response, uint8_t* validation,
                                                std::optional<Bytes>* encryptedPIN) {
    auto [first, second] = halves(response);
    Borrowed h = borrow(handle), s = borrow(seid), c = borrow(challenge), r1 = borrow(first), r2 = borrow(second);
    uint32_t kind = 0;
    NFData* cryptogram = nullptr;
    if (type == 5) {
        NFData* pin = nullptr;
        int32_t rc = QVTAuthorizeWithPIN(uint32_t(type), &h.data, &s.data, &c.data, &r1.data, &r2.data, &kind, &pin,
                                         &cryptogram);
        if (rc != kQVTSuccess) {
            NF_LOG_CLASS(kUnit, 3, &kClassObject, kClassName, "Failed to authorize with PIN: {}", rc);
            return std::nullopt;
        }
        Bytes pinBytes = take(pin);
        if (encryptedPIN) *encryptedPIN = std::move(pinBytes);
    } else {
        int32_t rc = QVTAuthorize(uint32_t(type), &h.data, &s.data, &c.data, &r1.data, &r2.data, &kind, &cryptogram);
        if (rc != kQVTSuccess) {
            NF_LOG_CLASS(kUnit, 3, &kClassObject, kClassName, "Failed to authorize: {}", rc);
            return std::nullopt;
        }
        if (encryptedPIN) *encryptedPIN = std::nullopt;
    }
    if (validation) {
        if (kind == 1)
            *validation = type == 5 ? 5 : 1;
        else if (kind == 2)
            *validation = type == 5 ? 6 : 2;
        else
            NF_LOG_CLASS(kUnit, 3, &kClassObject, kClassName, "Unknown validation: {}", int32_t(kind));
    }
    return take(cryptogram);
}

bool NFQVTWrapper::qvtGetAuthorizationTimeout(const Bytes& seid, const Bytes& challenge, const Bytes& response,
                                              uint16_t* timeout, Bytes* zez) {
    auto [first, second] = halves(response);
    Borrowed s = borrow(seid), c = borrow(challenge), r1 = borrow(first), r2 = borrow(second);
    uint16_t value = 0;
    NFData* made = nullptr;
    int32_t rc = QVTGetActivationTimeout(&s.data, &c.data, &r1.data, &r2.data, &value, &made);
    if (rc != kQVTSuccess) {
        NF_LOG_CLASS(kUnit, 3, &kClassObject, kClassName, "Failed to get activation timeout: {}", rc);
        return false;
    }
    if (timeout) *timeout = value;
    Bytes z = take(made);
    if (zez) *zez = std::move(z);
    return true;
}

bool NFQVTWrapper::qvtResetAuthRandom(const Bytes& seid, Bytes* authRandom, Bytes* zez) {
    int32_t rc = QVTEffaceAuthorizationRandom();
    if (rc != kQVTSuccess) {
        NF_LOG_CLASS(kUnit, 3, &kClassObject, kClassName, "Failed to efface: {}", rc);
        return false;
    }
    Borrowed s = borrow(seid);
    NFData* random = nullptr;
    NFData* made = nullptr;
    rc = QVTGetAuthorizationRandom(&s.data, &random, &made);
    if (rc != kQVTSuccess) {
        NF_LOG_CLASS(kUnit, 3, &kClassObject, kClassName, "Failed to generate: {}", rc);
        return false;
    }
    Bytes r = take(random), z = take(made);
    if (authRandom) *authRandom = std::move(r);
    if (zez) *zez = std::move(z);
    return true;
}

uint8_t NFQVTWrapper::kvqGetZmeraType(const Bytes& credentialContext) {
    KVQContext* context = KVQContextCreateWithExternalForm(credentialContext.data(), uint32_t(credentialContext.size()));
    if (!context) {
        NF_LOG_CLASS(kUnit, 3, &kClassObject, kClassName, "Unable to reconstruct cred context");
        return 0;
    }
    auto verify = [&](const char* policy, int32_t* error) {
        bool satisfied = false;
        *error = 0;
        KVQContextVerifyPolicyEx(context, policy, 1, nullptr, 0, 0,
                                 [&](int32_t err, bool ok, const KVQRequirement*) {
                                     *error = err;
                                     if (err == 0) satisfied = ok;
                                 });
        return satisfied;
    };
    int32_t error = 0;
    const bool pin = verify("ZemraPIN", &error);
    if (error != 0) {
        NF_LOG_CLASS(kUnit, 3, &kClassObject, kClassName, "Error verifying with PIN policy: {}", error);
        KVQContextDelete(context, false);
        return 0;
    }
    if (pin) {
        KVQContextDelete(context, false);
        return 2;
    }
    const bool plain = verify("Zemra", &error);
    KVQContextDelete(context, false);
    return error == 0 && plain ? 1 : 0;
}

}  // namespace tapnard
