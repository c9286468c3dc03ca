#pragma once
// The user-authentication service's side of the registry's authorization for tests: fixed
// answers, and a record of what it was asked, in order.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/nfc/NFData.h"
#include "tapnard/SecureElementWrapper/NFAuthorizationResetClient.h"

namespace tapnard::testing {

class NFScriptedAuthorizationResetClient final : public NFAuthorizationResetClient {
public:
    std::optional<Bytes> challenge = Bytes{0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8};
    bool resetAccepted = true;
    Bytes random = Bytes(16, 0x5A);
    Bytes randomZez = Bytes(8, 0x2E);
    bool timeoutAccepted = true;
    uint16_t timeout = 0x012C;
    Bytes timeoutZez = Bytes(8, 0x7E);
    // "challenge", "reset <seid>", "timeout <seid> <challenge> <response>".
    std::vector<std::string> asked;

    std::optional<Bytes> hostChallenge() override {
        asked.push_back("challenge");
        return challenge;
    }
    bool resetAuthRandom(const Bytes& seid, Bytes* authRandom, Bytes* zez) override {
        asked.push_back("reset " + kestros::nfc::NF_asHexString(seid));
        if (!resetAccepted) return false;
        *authRandom = random;
        *zez = randomZez;
        return true;
    }
    bool authorizationTimeout(const Bytes& seid, const Bytes& c, const Bytes& response, uint16_t* t,
                              Bytes* zez) override {
        asked.push_back("timeout " + kestros::nfc::NF_asHexString(seid) + " " + kestros::nfc::NF_asHexString(c) + " " +
                        kestros::nfc::NF_asHexString(response));
        if (!timeoutAccepted) return false;
        *t = timeout;
        *zez = timeoutZez;
        return true;
    }
};

// Puts a scripted client in place for its lifetime.
struct ScopedAuthorizationResetClient {
    std::shared_ptr<NFScriptedAuthorizationResetClient> client = std::make_shared<NFScriptedAuthorizationResetClient>();
    ScopedAuthorizationResetClient() { NFAuthorizationResetClient::setCurrent(client); }
    ~ScopedAuthorizationResetClient() { NFAuthorizationResetClient::setCurrent(nullptr); }
    NFScriptedAuthorizationResetClient* operator->() const { return client.get(); }
};

}  // namespace tapnard::testing
