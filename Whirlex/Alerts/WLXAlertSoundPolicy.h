#pragma once

// Whether an alert may sound: the answers of every source ANDed (17 allows all, 0 nothing; any
// non-zero value allows).

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/ui/AlertServices.h"

namespace whirlex {

class WLXBulletinAlertItem;

class WLXAlertSoundPolicySource {
public:
    virtual ~WLXAlertSoundPolicySource() = default;
    virtual unsigned allowedAudioFeedbackForAlertName(const std::string& alertName) = 0;
    virtual bool implementsBulletinItemQuery() const { return false; }
    virtual unsigned allowedAudioFeedbackForAlertName(const std::string& alertName, const WLXBulletinAlertItem*) {
        return allowedAudioFeedbackForAlertName(alertName);
    }
};

class WLXAlertSoundPolicyManager : public WLXSharedComponent<WLXAlertSoundPolicyManager> {
public:
    static constexpr const char* kComponentName = "WLXAlertSoundPolicyManager";
    // Held weakly: each source lives as long as its owner (all live for the process).
    void addSource(std::weak_ptr<WLXAlertSoundPolicySource> source);
    // For sources made before the manager (the start-up makes it after the suppression server):
    // added now when the manager exists, else when it is created.
    static void addSourceOnceCreated(std::weak_ptr<WLXAlertSoundPolicySource> source);
    void didCreate();
    void removeSource(const WLXAlertSoundPolicySource* source);
    unsigned allowedAudioFeedbackForAlertName(const std::string& alertName);
    unsigned allowedAudioFeedbackForAlertName(const std::string& alertName, const WLXBulletinAlertItem* item);

private:
    friend class WLXSharedComponent<WLXAlertSoundPolicyManager>;
    WLXAlertSoundPolicyManager() = default;
    std::vector<std::shared_ptr<WLXAlertSoundPolicySource>> liveSources();
    std::mutex m_;
    std::vector<std::weak_ptr<WLXAlertSoundPolicySource>> sources_;
};

// The alert on screen decides over alerts that would queue under it.
class WLXAlertClientSoundPolicy : public WLXAlertSoundPolicySource {
public:
    using ActiveAlert = std::function<kestros::ui::WUISAlertViewControllerPtr()>;
    explicit WLXAlertClientSoundPolicy(ActiveAlert currentActiveAlert) : currentActiveAlert_(std::move(currentActiveAlert)) {}
    void setPresentationPolicy(std::weak_ptr<kestros::ui::WUISAlertPolicy> p) { policy_ = std::move(p); }
    std::shared_ptr<kestros::ui::WUISAlertPolicy> presentationPolicy() const { return policy_.lock(); }
    unsigned allowedAudioFeedbackForAlertName(const std::string& alertName) override;

private:
    ActiveAlert currentActiveAlert_;
    std::weak_ptr<kestros::ui::WUISAlertPolicy> policy_;
};

}  // namespace whirlex
