/*
 * Passes board events on to a delegate and records what is asked of the board in the other
 * direction. Deliveries look up the delegate at call time and do nothing without one; calls and
 * responses are stored first and then shown to an optional handler. Handlers are copied under the
 * mutex and run after it is released, so they may call back into the observer. Attachment fetches
 * are either answered through the main queue or parked until one of the answer methods is called.
 */
#include "kestros/postrel/Observer.h"

#include "kestros/dispatch/Queue.h"

namespace kestros::postrel {

PSTAttachmentData PSTObserver::boardAttachment(const PSTBulletinPtr& bulletin) const {
    std::function<PSTAttachmentData(const PSTBulletinPtr&)> handler;
    {
        std::lock_guard lock(m_);
        handler = attachmentHandler_;
    }
    // A missing handler and a null bulletin both give null data; the handler is not called with a
    // null bulletin.
    return handler && bulletin ? handler(bulletin) : nullptr;
}

void PSTObserver::setAttachmentFetchHandler(std::function<PSTAttachmentData(const PSTBulletinPtr&)> handler) {
    std::lock_guard lock(m_);
    attachmentHandler_ = std::move(handler);
}

void PSTObserver::getPrimaryAttachmentDataForBulletin(const PSTBulletinPtr& bulletin, AttachmentCompletion completion) {
    if (answersFetches_) {
        // The data is obtained here, on the calling thread, while the completion runs later from
        // the main queue. A handler set in between does not change this answer.
        dispatch::Queue::main()->async([completion = std::move(completion), data = boardAttachment(bulletin)] {
            if (completion) completion(data);
        });
        return;
    }
    // Parked in order of arrival. A null bulletin is filed under an empty ID, so
    // answerAllAttachmentFetches still reaches it.
    fetches_.emplace_back(bulletin ? bulletin->bulletinID : std::string(), std::move(completion));
}

void PSTObserver::clearBulletins(const std::set<std::string>& ids, const std::string& sectionID) {
    recordBoardCall({"clear", ids, sectionID});
}

void PSTObserver::removeBulletins(const std::set<std::string>& ids, const std::string& sectionID) {
    recordBoardCall({"remove", ids, sectionID});
}

void PSTObserver::clearSection(const std::string& sectionID) {
    recordBoardCall({"clearSection", {}, sectionID});
}

void PSTObserver::setBoardCallHandler(std::function<void(const Call&)> handler) {
    std::lock_guard lock(m_);
    boardCallHandler_ = std::move(handler);
}

// The call is in the list before the handler runs, so a handler that reads calls() finds the one
// it is being told about.
void PSTObserver::recordBoardCall(Call call) {
    std::function<void(const Call&)> handler;
    {
        std::lock_guard lock(m_);
        calls_.push_back(call);
        handler = boardCallHandler_;
    }
    if (handler) handler(call);
}

void PSTObserver::setResponseHandler(std::function<void(const PSTResponse&)> handler) {
    std::lock_guard lock(m_);
    responseHandler_ = std::move(handler);
}

void PSTObserver::sendResponse(const PSTResponse& response) {
    std::function<void(const PSTResponse&)> handler;
    {
        std::lock_guard lock(m_);
        responses_.push_back(response);
        handler = responseHandler_;
    }
    if (handler) handler(response);
}

std::vector<PSTResponse> PSTObserver::responses() const {
    std::lock_guard lock(m_);
    return responses_;
}

std::vector<PSTObserver::Call> PSTObserver::calls() const {
    std::lock_guard lock(m_);
    return calls_;
}

// Empties the board calls only; recorded responses stay.
void PSTObserver::clearRecordedCalls() {
    std::lock_guard lock(m_);
    calls_.clear();
}

std::optional<PSTSectionParameters> PSTObserver::parametersForSectionID(const std::string& sectionID) const {
    std::lock_guard lock(m_);
    auto it = parameters_.find(sectionID);
    if (it == parameters_.end()) return std::nullopt;
    return it->second;
}

void PSTObserver::setSectionInfos(std::vector<PSTSectionInfo> infos) {
    std::lock_guard lock(m_);
    sectionInfos_ = std::move(infos);
}

void PSTObserver::getSectionInfoWithCompletion(std::function<void(std::vector<PSTSectionInfo>)> completion) {
    std::vector<PSTSectionInfo> infos;
    {
        std::lock_guard lock(m_);
        // A snapshot taken at the time of asking: infos set before the queued completion runs are
        // not in its answer.
        infos = sectionInfos_;
    }
    dispatch::Queue::main()->async([completion = std::move(completion), infos = std::move(infos)] {
        if (completion) completion(infos);
    });
}

// Goes through the main queue every time, whereas getPrimaryAttachmentDataForBulletin may park the
// request.
void PSTObserver::getAttachmentImageForBulletin(const PSTBulletinPtr& bulletin, AttachmentCompletion completion) {
    dispatch::Queue::main()->async([completion = std::move(completion), data = boardAttachment(bulletin)] {
        if (completion) completion(data);
    });
}

void PSTObserver::setSectionParameters(const std::string& sectionID, std::optional<PSTSectionParameters> parameters) {
    {
        std::lock_guard lock(m_);
        if (parameters) {
            parameters_[sectionID] = *parameters;
        } else {
            parameters_.erase(sectionID);
        }
    }
    // The delegate is told after the lock is released, and only about parameters that were set;
    // removing them is silent.
    if (auto d = delegate(); d && parameters) d->observerNoteSectionParametersChanged(*this, *parameters, sectionID);
}

void PSTObserver::deliverAdd(const PSTBulletinPtr& bulletin, uint64_t feed) {
    // Feeds are bit masks, and one shared bit is enough. With feed_ at 6, a bulletin on feed 2 is
    // delivered and one on feed 8 is not. The delegate receives the feed as passed in, not the
    // overlap.
    if (auto d = delegate(); d && (feed & feed_)) d->observerAddBulletin(*this, bulletin, feed);
}

void PSTObserver::deliverModify(const PSTBulletinPtr& bulletin, uint64_t feed) {
    if (auto d = delegate(); d && (feed & feed_)) d->observerModifyBulletin(*this, bulletin, feed);
}

void PSTObserver::deliverRemove(const PSTBulletinPtr& bulletin, uint64_t feed) {
    if (auto d = delegate(); d && (feed & feed_)) d->observerRemoveBulletinForFeed(*this, bulletin, feed);
}

void PSTObserver::deliverAlertBehaviorOverridesChanged(bool quietModeActive) {
    if (auto d = delegate()) d->observerNoteAlertBehaviorOverridesChanged(*this, quietModeActive);
}

// Not filtered by feed, unlike deliverRemove: the delegate hears of it whatever feeds it observes.
void PSTObserver::deliverRemoveAltogether(const PSTBulletinPtr& bulletin) {
    if (auto d = delegate()) d->observerRemoveBulletin(*this, bulletin);
}

void PSTObserver::deliverNoteInvalidatedBulletinIDs(const std::set<std::string>& bulletinIDs) {
    // An empty set is not worth a call, so the delegate can count on at least one ID.
    if (bulletinIDs.empty()) return;
    if (auto d = delegate()) d->observerNoteInvalidatedBulletinIDs(*this, bulletinIDs);
}

void PSTObserver::deliverPurgeReferencesToBulletinID(const std::string& bulletinID) {
    if (auto d = delegate()) d->observerPurgeReferencesToBulletinID(*this, bulletinID);
}

// Answers the oldest parked fetch for this bulletin and leaves later ones for the same ID parked,
// so two fetches need two calls. False means that none was waiting.
bool PSTObserver::answerAttachmentFetch(const std::string& bulletinID, PSTAttachmentData data) {
    for (auto it = fetches_.begin(); it != fetches_.end(); ++it) {
        if (it->first != bulletinID) continue;
        auto completion = std::move(it->second);
        // Taken out before the completion runs: the completion may park another fetch, which could
        // invalidate the iterator.
        fetches_.erase(it);
        if (completion) completion(std::move(data));
        return true;
    }
    return false;
}

void PSTObserver::answerAllAttachmentFetches() {
    // The list is checked afresh on each round, so a fetch parked by a completion during this loop
    // is answered with null as well.
    while (!fetches_.empty()) {
        auto completion = std::move(fetches_.front().second);
        fetches_.erase(fetches_.begin());
        if (completion) completion(nullptr);
    }
}

}  // namespace kestros::postrel
