#pragma once
// One carrier-bundle update check: the signed versions list from an https server, the newest
// bundle for this device and OS, its archive downloaded and checked against the list's digest,
// staged in a private folder, offered to the user, verified and installed in the user location.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Telvane/Source/CarrierBundles/CarrierBundleTypes.h"
#include "kestros/plist/Value.h"

struct BundleCheckOutcome {
    BundleUpdateResult result = BundleUpdateResult::kUnknown;
    std::string archivePath;
    std::string offeredVersion;
};

struct StagingOutcome {
    bool installed = false;
    bool noticeShown = false;
    bool declined = false;
};

class CarrierBundleUpdateHandler : public std::enable_shared_from_this<CarrierBundleUpdateHandler> {
public:
    enum class Answer { Accepted, Declined };
    // Shows the offer (mandatory when decline is empty) and waits for the answer.
    using Prompt = std::function<Answer(const std::string& title, const std::string& body,
                                        const std::string& accept, const std::string& decline)>;

    static std::shared_ptr<CarrierBundleUpdateHandler> create(const std::optional<kestros::plist::Value>& request,
                                                              BundleUpdateCheckTrigger trigger);
    void setPrompt(Prompt prompt) { prompt_ = std::move(prompt); }

    BundleUpdateResults checkForUpdate();

    // The steps, for tests.
    BundleUpdateResults checkCriteria(const kestros::plist::Value& versions);
    static kestros::plist::Value buildBundleMatchCollection(const kestros::plist::Value& versions);
    static kestros::plist::Value copyVerifiedBundlesByProductVersion(const kestros::plist::Value& versions);
    BundleCheckOutcome checkLatestVersion(const kestros::plist::Value& versions, const std::string& bundle,
                                          const kestros::plist::Value& entry);
    static bool isNewerBundle(const std::optional<std::string>& currentId, const std::optional<std::string>& currentVersion,
                              const std::string& offeredId, const std::string& offeredVersion);
    StagingOutcome stageAndPromptForUpdate(const std::string& bundle, const std::string& archivePath,
                                           const std::optional<std::vector<uint8_t>>& digest);

private:
    CarrierBundleUpdateHandler(const std::optional<kestros::plist::Value>& request, BundleUpdateCheckTrigger trigger);
    BundleCheckOutcome checkBundleForUpdate(const kestros::plist::Value& table, const std::string& bundle,
                                            const kestros::plist::Value& entry);
    BundleCheckOutcome checkByProductType(const kestros::plist::Value& bundleEntry, const std::string& bundle,
                                          const kestros::plist::Value& entry);
    bool downloadBundle(const std::string& url, const std::string& path, const std::optional<std::vector<uint8_t>>& digest);
    bool installBundle(const std::string& extracted, const std::string& bundle);

    kestros::plist::Value request_;
    BundleUpdateCheckTrigger trigger_;
    bool supportsVoice_ = false;
    std::string deviceName_;
    Prompt prompt_;
    std::optional<std::vector<uint8_t>> lastDigest_;
    std::shared_ptr<void> activity_;
};
