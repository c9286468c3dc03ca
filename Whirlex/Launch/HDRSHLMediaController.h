#pragma once

// Silent mode: the mute model mirrors the system-wide ringer state ("com.quillon.leapdeck.ringerstate",
// 1 ringer on, 0 muted); the media controller keeps the shell's view, saves it as "LDRingerMuted",
// backs it up to the paired phone and announces changes in process. Main queue.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace whirlex {

inline constexpr const char* kHDRSHLRingerStateNotification = "com.quillon.leapdeck.ringerstate";
inline constexpr const char* HDRSHLRingerChangedNotification = "LDRingerChangedNotification";
inline constexpr const char* kHDRSHLRingerMutedKey = "LDRingerMuted";

class HDRSHLMuteModel;

class HDRSHLMuteModelDelegate {
public:
    virtual ~HDRSHLMuteModelDelegate() = default;
    virtual void muteModelDidChangeState(HDRSHLMuteModel& model) = 0;
};

class HDRSHLMuteModel {
public:
    explicit HDRSHLMuteModel(std::weak_ptr<HDRSHLMuteModelDelegate> delegate);
    ~HDRSHLMuteModel();
    bool isMuted() const { return systemMuted_; }
    void setMuted(bool muted);

private:
    bool isRingerStateMuted() const;
    void setSystemMuted(bool muted);
    int token_ = -1;
    bool systemMuted_ = false;
    std::weak_ptr<HDRSHLMuteModelDelegate> delegate_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class HDRSHLMediaController : public HDRSHLMuteModelDelegate,
                              public std::enable_shared_from_this<HDRSHLMediaController> {
public:
    static std::shared_ptr<HDRSHLMediaController> sharedInstance();

    void muteModelDidChangeState(HDRSHLMuteModel& model) override;
    void setRingerMuted(bool muted);
    bool isRingerMuted() const { return ringerMuted_; }
    bool lastSavedRingerMutedState() const;

    HDRSHLMediaController() = default;
    ~HDRSHLMediaController() override;

private:
    void start();
    static void setLiveRingerMutedState(bool muted);
    static void setSavedRingerMutedState(bool muted);
    bool ringerMuted_ = false;
    bool initialized_ = false;
    std::unique_ptr<HDRSHLMuteModel> muteModel_;
    int observer_ = 0;
};

}  // namespace whirlex
