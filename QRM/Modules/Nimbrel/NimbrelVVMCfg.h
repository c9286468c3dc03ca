#pragma once
// The cloud visual-voicemail configuration: a notification token and its time stamp kept in the
// keychain record "com.quillon.telvane.vvm.config", replayed on request as if a voicemail network
// notification had arrived; and the voicemail count a client last pushed. The token is a secret:
// no log line names it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class NimbrelVVMCfg {
public:
    static constexpr const char* kKeychainName = "com.quillon.telvane.vvm.config";
    static constexpr const char* kTimestampKey = "kVVMTSKey";
    static constexpr const char* kTokenKey = "kVVMTokenKey";

    virtual ~NimbrelVVMCfg();

    static std::shared_ptr<NimbrelVVMCfg> instance();
    // Replaces the process-wide configuration (the messaging stack, or tests).
    static void setInstance(std::shared_ptr<NimbrelVVMCfg> cfg);

    virtual void updateNimbrelConfig(const std::string& token, int32_t timestamp);
    virtual void clearConfig();
    // 0 without a stored configuration, else the count of the last push (1 before any).
    virtual int32_t getVoicemailCount();
    // Keeps the count and replays the stored token; nothing without a complete record.
    virtual void manualVVMEventPush(int32_t count);

protected:
    // Whether the record can be read from the keychain.
    virtual bool readFromKeychain();
    // Hands the token as a voicemail network notification to its processing; false when none
    // took it.
    virtual bool pushVVMEvent(const std::string& token, int32_t timestamp);

private:
    bool storeAtKeychain(const std::string& token, int32_t timestamp);
    bool readRecord(std::optional<std::string>& token, std::optional<int32_t>& timestamp);

    int32_t lastPushCount_ = 1;
};
