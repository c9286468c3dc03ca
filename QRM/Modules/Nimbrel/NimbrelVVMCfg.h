#pragma once
// The cloud visual-voicemail configuration. Its token lives in the keychain; without a token it
// counts no voicemail. This build has no token store, so the count is 0.
#include <cstdint>
#include <memory>

class NimbrelVVMCfg {
public:
    virtual ~NimbrelVVMCfg();

    static std::shared_ptr<NimbrelVVMCfg> instance();
    // Replaces the process-wide configuration (the messaging stack, or tests).
    static void setInstance(std::shared_ptr<NimbrelVVMCfg> cfg);

    // 0 without a usable token, else the count of the last push (1 before any).
    virtual int32_t getVoicemailCount();
    virtual void manualVVMEventPush(int32_t count);

protected:
    // Whether the token can be read from the keychain.
    virtual bool readFromKeychain();

private:
    int32_t lastPushCount_ = 1;
};
