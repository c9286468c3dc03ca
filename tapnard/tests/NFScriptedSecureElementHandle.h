#pragma once
// A secure element handle for tests: answers commands from a script and records every command
// sent, so that a test can compare the exact bytes on the wire.

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/nfc/NFData.h"
#include "kestros/plist/Value.h"
#include "tapnard/HardwareManager/NFSecureElementHandleInterface.h"
#include "tapnard/QPC/Objects/NFHardwareSecureElementInfo.h"

namespace tapnard::testing {

using Bytes = kestros::plist::Bytes;

// Hex with blanks for readability; upper or lower case.
inline Bytes hex(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
    auto bytes = kestros::nfc::NF_dataWithHexString(digits);
    return bytes.value_or(Bytes{});
}

inline std::string hexOf(const Bytes& bytes) { return kestros::nfc::NF_asHexString(bytes); }

// What the information record says, set by name: SecureElementFacts().serial("01").migration(2).
struct SecureElementFacts {
    std::optional<std::string> serialNumber;
    std::optional<std::string> rsaCertificate;
    std::optional<std::string> eccCertificate;
    uint32_t sequenceCounter = 0;
    uint32_t migrationState = 0;

    SecureElementFacts& serial(std::string s) { serialNumber = std::move(s); return *this; }
    SecureElementFacts& certificates(std::string rsa, std::string ecc) {
        rsaCertificate = std::move(rsa);
        eccCertificate = std::move(ecc);
        return *this;
    }
    SecureElementFacts& os(uint32_t counter) { sequenceCounter = counter; return *this; }
    SecureElementFacts& migration(uint32_t state) { migrationState = state; return *this; }
};

inline std::shared_ptr<NFHardwareSecureElementInfo> makeInfo(const SecureElementFacts& facts) {
    kestros::plist::Dictionary d;
    if (facts.serialNumber) d.set("serialNumber", *facts.serialNumber);
    if (facts.rsaCertificate) d.set("rsaCertificate", *facts.rsaCertificate);
    if (facts.eccCertificate) d.set("eccCertificate", *facts.eccCertificate);
    d.set("sequenceCounter", facts.sequenceCounter);
    d.set("migrationState", facts.migrationState);
    return NFHardwareSecureElementInfo::initWithDictionary(d.freeze());
}

class NFScriptedSecureElementHandle : public NFSecureElementHandleInterface {
public:
    // Answers for the command with these exact bytes (hex), given in turn; the last one repeats.
    // An empty answer string means no answer at all.
    void on(std::string_view command, std::vector<std::string> answers) { exact_[hex(command)] = {std::move(answers), 0}; }
    // The same for every command that begins with these bytes; the longest prefix wins.
    void onPrefix(std::string_view prefix, std::vector<std::string> answers) {
        prefixes_[hex(prefix)] = {std::move(answers), 0};
    }
    // What an unscripted command gets; none by default.
    void otherwise(std::optional<std::string> answer) { otherwise_ = std::move(answer); }

    const std::vector<Bytes>& sent() const { return sent_; }
    std::vector<std::string> sentHex() const {
        std::vector<std::string> out;
        for (const auto& s : sent_) out.push_back(hexOf(s));
        return out;
    }
    size_t countSentWithPrefix(std::string_view prefix) const {
        Bytes p = hex(prefix);
        size_t n = 0;
        for (const auto& s : sent_)
            if (s.size() >= p.size() && std::equal(p.begin(), p.end(), s.begin())) ++n;
        return n;
    }
    void clearSent() { sent_.clear(); }

    std::optional<Bytes> transceive(std::span<const uint8_t> command) override {
        Bytes c(command.begin(), command.end());
        sent_.push_back(c);
        if (auto it = exact_.find(c); it != exact_.end()) return next(it->second);
        Script* best = nullptr;
        size_t bestLength = 0;
        for (auto& [prefix, script] : prefixes_) {
            if (prefix.size() <= c.size() && prefix.size() >= bestLength && std::equal(prefix.begin(), prefix.end(), c.begin())) {
                best = &script;
                bestLength = prefix.size();
            }
        }
        if (best) return next(*best);
        if (otherwise_) return hex(*otherwise_);
        return std::nullopt;
    }
    bool setAlwaysOn(bool) override { return true; }
    bool isFieldPresent() const override { return false; }
    bool hasTransactionEnded() const override { return true; }
    bool hasSentRAPDU() const override { return false; }
    std::shared_ptr<NFHardwareSecureElementInfo> info() const override { return info_; }
    void setInfo(std::shared_ptr<NFHardwareSecureElementInfo> info) override { info_ = std::move(info); }

private:
    struct Script {
        std::vector<std::string> answers;
        size_t next = 0;
    };
    static std::optional<Bytes> next(Script& script) {
        if (script.answers.empty()) return std::nullopt;
        const std::string& answer = script.answers[std::min(script.next, script.answers.size() - 1)];
        ++script.next;
        if (answer.empty()) return std::nullopt;
        return hex(answer);
    }

    std::map<Bytes, Script> exact_;
    std::map<Bytes, Script> prefixes_;
    std::optional<std::string> otherwise_;
    std::vector<Bytes> sent_;
    std::shared_ptr<NFHardwareSecureElementInfo> info_;
};

}  // namespace tapnard::testing
