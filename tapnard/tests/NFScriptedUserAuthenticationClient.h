#pragma once
// A user-authentication service for tests: answers from fields the test sets, records every call,
// and is in place for as long as the object lives.
#include <optional>
#include <vector>

#include "tapnard/SecureElementWrapper/NFUserAuthenticationClient.h"

namespace tapnard::testing {

class NFScriptedUserAuthenticationClient : public NFUserAuthenticationClient {
public:
    struct AuthorizeCall {
        int32_t type;
        Bytes handle, seid, challenge, response;
    };

    std::optional<Bytes> challenge = Bytes{1, 2, 3, 4, 5, 6, 7, 8};
    std::optional<Bytes> cryptogram = Bytes{0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8};
    // Written to the validation slot; none leaves the slot as it was.
    std::optional<uint8_t> validation = 1;

    int challengeCalls = 0;
    std::vector<AuthorizeCall> authorizeCalls;

    std::optional<Bytes> hostChallenge() override {
        ++challengeCalls;
        return challenge;
    }
    std::optional<Bytes> authorize(int32_t type, const Bytes& handle, const Bytes& seid, const Bytes& ch,
                                   const Bytes& response, uint8_t* slot, std::optional<Bytes>* encryptedPIN) override {
        authorizeCalls.push_back({type, handle, seid, ch, response});
        if (slot && validation) *slot = *validation;
        if (encryptedPIN) *encryptedPIN = std::nullopt;
        return cryptogram;
    }
};

// Puts a scripted client in place for a scope.
class ScopedUserAuthenticationClient {
public:
    ScopedUserAuthenticationClient() : client_(std::make_shared<NFScriptedUserAuthenticationClient>()) {
        NFUserAuthenticationClient::setCurrent(client_);
    }
    ~ScopedUserAuthenticationClient() { NFUserAuthenticationClient::setCurrent(nullptr); }
    NFScriptedUserAuthenticationClient& operator*() const { return *client_; }
    NFScriptedUserAuthenticationClient* operator->() const { return client_.get(); }

private:
    std::shared_ptr<NFScriptedUserAuthenticationClient> client_;
};

}  // namespace tapnard::testing
