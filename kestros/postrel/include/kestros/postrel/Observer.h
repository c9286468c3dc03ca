#pragma once

// The bulletin board's observer: a client registers a delegate and a feed mask, and the board
// delivers added, modified and removed bulletins of those feeds to the delegate on the main queue.
// The client asks the board for attachments and section parameters and clears or removes
// bulletins. On this device the board is a stand-in: tests (and the phone simulator) deliver the
// bulletins, answer the attachment fetches and read back what the client cleared or removed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/postrel/Bulletin.h"
#include "kestros/postrel/SectionIcon.h"

namespace kestros::postrel {

// The platform notification the board posts once it lets bulletins be published.
inline constexpr const char* kPSTAllowPublicationNotification = "com.quillon.postrel.allowPublication";

class PSTObserver;

// What a section asks of the shell for bulletins of one subtype.
struct PSTSectionSubtypeParameters {
    // Bulletins of this subtype count as unread in the notification list even when they did not alert.
    bool showsUnreadIndicatorForNoticesFeed = false;
};

struct PSTSectionParameters {
    std::optional<std::string> displayName;
    PSTSectionSubtypeParameters defaultSubtypeParameters = {};
    std::map<int64_t, PSTSectionSubtypeParameters> allSubtypeParameters = {};
    // The subtype's own parameters, else the section's defaults.
    PSTSectionSubtypeParameters parametersForSubtype(int64_t subtype) const {
        auto it = allSubtypeParameters.find(subtype);
        return it == allSubtypeParameters.end() ? defaultSubtypeParameters : it->second;
    }
};

struct PSTThumbnailSizeConstraints {
    int64_t constraintType = 0;
    double fixedWidth = 0;
    float minAspectRatio = 0;
    float maxAspectRatio = 0;
    double thumbnailScale = 1;
};

struct PSTSize {
    double width = 0;
    double height = 0;
    bool operator==(const PSTSize&) const = default;
};

using PSTAttachmentData = std::shared_ptr<const std::vector<uint8_t>>;

// A section's settings as the board keeps them: whether its bulletins show on this device and
// how they alert (0 not at all), with the same for each subsection.
struct PSTSectionInfo {
    std::string sectionID{};
    std::string subsectionID{};
    bool showsOnExternalDevices = true;
    int64_t alertType = 1;
    std::vector<PSTSectionInfo> subsections = {};
    PSTSectionIconPtr icon = nullptr;
};

class PSTObserverDelegate {
public:
    virtual ~PSTObserverDelegate() = default;
    virtual void observerAddBulletin(PSTObserver& observer, const PSTBulletinPtr& bulletin, uint64_t feed) = 0;
    virtual void observerModifyBulletin(PSTObserver& observer, const PSTBulletinPtr& bulletin, uint64_t feed) = 0;
    virtual void observerRemoveBulletinForFeed(PSTObserver& observer, const PSTBulletinPtr& bulletin,
                                               uint64_t feed) = 0;
    // Removed from the board altogether (no feed).
    virtual void observerRemoveBulletin(PSTObserver& observer, const PSTBulletinPtr& bulletin) = 0;
    virtual void observerNoteInvalidatedBulletinIDs(PSTObserver& observer, const std::set<std::string>& ids) = 0;
    virtual void observerPurgeReferencesToBulletinID(PSTObserver& observer, const std::string& bulletinID) = 0;
    virtual void observerNoteSectionParametersChanged(PSTObserver& observer, const PSTSectionParameters& parameters,
                                                      const std::string& sectionID) = 0;
    // The board's quiet mode (do not disturb) as its behaviour overrides make it.
    virtual void observerNoteAlertBehaviorOverridesChanged(PSTObserver&, bool /*quietModeActive*/) {}
    virtual bool observerShouldFetchAttachmentImageBeforeBulletinDelivery(PSTObserver&) { return false; }
    virtual bool observerShouldFetchAttachmentSizeBeforeBulletinDelivery(PSTObserver&) { return false; }
    virtual std::optional<PSTThumbnailSizeConstraints> observerThumbnailSizeConstraintsForAttachmentType(
        PSTObserver&, int64_t /*type*/) {
        return std::nullopt;
    }
    virtual PSTSize observerComposedAttachmentSize(PSTObserver&, int64_t /*type*/, double width, double height,
                                                   const std::string& /*key*/) {
        return {width, height};
    }
    // The image shown for an attachment, made from the thumbnail the board drew (encoded image
    // bytes); none when the observer has no image of it.
    virtual PSTAttachmentData observerComposedAttachmentImage(PSTObserver&, int64_t /*type*/,
                                                              const PSTAttachmentData& thumbnailData,
                                                              const std::string& /*key*/) {
        return thumbnailData;
    }
};

class PSTObserver {
public:
    using AttachmentCompletion = std::function<void(PSTAttachmentData data)>;

    void setDelegate(std::weak_ptr<PSTObserverDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<PSTObserverDelegate> delegate() const { return delegate_.lock(); }
    void setObserverFeed(uint64_t feed) { feed_ = feed; }
    uint64_t observerFeed() const { return feed_; }

    // The completion runs when the board answers (answerAttachmentFetch in tests).
    void getPrimaryAttachmentDataForBulletin(const PSTBulletinPtr& bulletin, AttachmentCompletion completion);
    void clearBulletins(const std::set<std::string>& bulletinIDs, const std::string& sectionID);
    void removeBulletins(const std::set<std::string>& bulletinIDs, const std::string& sectionID);
    // Clears every clearable bulletin of the section.
    void clearSection(const std::string& sectionID);
    std::optional<PSTSectionParameters> parametersForSectionID(const std::string& sectionID) const;
    // Hands the answer to an action of a bulletin to the board.
    void sendResponse(const PSTResponse& response);
    // Both complete later on the main queue.
    void getSectionInfoWithCompletion(std::function<void(std::vector<PSTSectionInfo>)> completion);
    void getAttachmentImageForBulletin(const PSTBulletinPtr& bulletin, AttachmentCompletion completion);

    // --- the board's side (tests, the phone simulator) ---
    struct Call {
        std::string operation;  // "clear", "remove" or "clearSection" (no identifiers)
        std::set<std::string> bulletinIDs;
        std::string sectionID;
        bool operator==(const Call&) const = default;
    };
    void setSectionParameters(const std::string& sectionID, std::optional<PSTSectionParameters> parameters);
    void setSectionInfos(std::vector<PSTSectionInfo> infos);
    // Delivers to the delegate when the feed shares a bit with the observer's mask.
    void deliverAdd(const PSTBulletinPtr& bulletin, uint64_t feed);
    void deliverModify(const PSTBulletinPtr& bulletin, uint64_t feed);
    void deliverRemove(const PSTBulletinPtr& bulletin, uint64_t feed);
    void deliverRemoveAltogether(const PSTBulletinPtr& bulletin);
    // Whatever the feed: the board's owner drops every hold it keeps on these bulletins (alerts,
    // list rows, presentation locks), also on copies it still shows.
    void deliverNoteInvalidatedBulletinIDs(const std::set<std::string>& bulletinIDs);
    void deliverPurgeReferencesToBulletinID(const std::string& bulletinID);
    // Quiet mode as the board's behaviour overrides make it (see PSTBehaviorOverrideBoard).
    void deliverAlertBehaviorOverridesChanged(bool quietModeActive);
    // Answers the oldest fetch still open for the bulletin identifier; false when there is none.
    bool answerAttachmentFetch(const std::string& bulletinID, PSTAttachmentData data);
    // Answers every open fetch with no data.
    void answerAllAttachmentFetches();
    // A live board (one that serves publishers) answers each fetch itself, later on the main
    // queue, with what its attachment handler gives (no data without one).
    void setAnswersAttachmentFetches(bool answers) { answersFetches_ = answers; }
    // The live board's composed attachment image of a bulletin; asked on the fetching queue.
    void setAttachmentFetchHandler(std::function<PSTAttachmentData(const PSTBulletinPtr&)> handler);
    // A live board takes what its clients clear or remove off the board; told after each call
    // is recorded, on the caller's queue.
    void setBoardCallHandler(std::function<void(const Call&)> handler);
    // A live board routes each response sent to it; told after the response is recorded, on the
    // caller's queue.
    void setResponseHandler(std::function<void(const PSTResponse&)> handler);
    size_t openAttachmentFetches() const { return fetches_.size(); }
    // A copy: clients may ask the board from another queue while a test reads.
    std::vector<Call> calls() const;
    void clearRecordedCalls();
    std::vector<PSTResponse> responses() const;

private:
    void recordBoardCall(Call call);
    PSTAttachmentData boardAttachment(const PSTBulletinPtr& bulletin) const;
    std::weak_ptr<PSTObserverDelegate> delegate_;
    uint64_t feed_ = 0;
    std::vector<std::pair<std::string, AttachmentCompletion>> fetches_;
    std::atomic<bool> answersFetches_{false};
    std::function<void(const Call&)> boardCallHandler_;
    std::function<void(const PSTResponse&)> responseHandler_;
    std::function<PSTAttachmentData(const PSTBulletinPtr&)> attachmentHandler_;
    // Guards the recorded calls and the section parameters, which clients reach from any queue.
    mutable std::mutex m_;
    std::vector<Call> calls_;
    std::vector<PSTResponse> responses_;
    std::map<std::string, PSTSectionParameters> parameters_;
    std::vector<PSTSectionInfo> sectionInfos_;
};

}  // namespace kestros::postrel
