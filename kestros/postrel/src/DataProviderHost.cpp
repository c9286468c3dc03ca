#include "kestros/postrel/DataProviderHost.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/log/Log.h"
#include "kestros/time/Clock.h"

namespace kestros::postrel::provider {

namespace {

std::mutex gHostMutex;
std::shared_ptr<PSTDataProviderHost> gHost;

void toHost(PSTDataProvider& provider, PSTDataProviderCall call) {
    auto host = PSTCurrentDataProviderHost();
    call.provider = &provider;
    call.sectionID = provider.sectionIdentifier();
    if (!host) {
        KESTROS_LOG(log::kNotice, "{} from {} dropped: no data-provider host in this process",
                    PSTDataProviderFunctionName(call.function), call.sectionID);
        return;
    }
    host->dataProviderCall(provider, std::move(call));
}

PSTDataProviderCall with(PSTDataProviderFunction function, const PSTBulletinRequestPtr& bulletin = nullptr) {
    PSTDataProviderCall call;
    call.function = function;
    if (bulletin) call.bulletin = bulletin->copy();
    return call;
}

}  // namespace

void PSTDataProviderAddBulletin(PSTDataProvider& provider, const PSTBulletinRequestPtr& bulletin, bool allDestinations) {
    if (!bulletin) return;
    auto call = with(PSTDataProviderFunction::AddBulletin, bulletin);
    call.allDestinations = allDestinations;
    toHost(provider, std::move(call));
}

void PSTDataProviderAddBulletinForDestinations(PSTDataProvider& provider, const PSTBulletinRequestPtr& bulletin,
                                               uint64_t destinations) {
    if (!bulletin) return;
    auto call = with(PSTDataProviderFunction::AddBulletinForDestinations, bulletin);
    call.destinations = destinations;
    toHost(provider, std::move(call));
}

void PSTDataProviderModifyBulletin(PSTDataProvider& provider, const PSTBulletinRequestPtr& bulletin) {
    if (!bulletin) return;
    toHost(provider, with(PSTDataProviderFunction::ModifyBulletin, bulletin));
}

void PSTDataProviderWithdrawBulletinsWithRecordID(PSTDataProvider& provider, const std::string& recordID) {
    auto call = with(PSTDataProviderFunction::WithdrawBulletinsWithRecordID);
    call.recordID = recordID;
    toHost(provider, std::move(call));
}

void PSTDataProviderWithdrawBulletinWithPublisherBulletinID(PSTDataProvider& provider, const std::string& publisherBulletinID) {
    auto call = with(PSTDataProviderFunction::WithdrawBulletinWithPublisherBulletinID);
    call.publisherBulletinID = publisherBulletinID;
    toHost(provider, std::move(call));
}

void PSTDataProviderInvalidateBulletins(PSTDataProvider& provider) {
    toHost(provider, with(PSTDataProviderFunction::InvalidateBulletins));
}

void PSTDataProviderSetApplicationBadge(PSTDataProvider& provider, int64_t badge) {
    auto call = with(PSTDataProviderFunction::SetApplicationBadge);
    call.badge = badge;
    toHost(provider, std::move(call));
}

void PSTDataProviderAddBulletinToLockScreen(PSTDataProvider& provider, const PSTBulletinRequestPtr& bulletin) {
    if (!bulletin) return;
    toHost(provider, with(PSTDataProviderFunction::AddBulletinToLockScreen, bulletin));
}

const char* PSTDataProviderFunctionName(PSTDataProviderFunction function) {
    switch (function) {
        case PSTDataProviderFunction::AddBulletin: return "PSTDataProviderAddBulletin";
        case PSTDataProviderFunction::AddBulletinForDestinations: return "PSTDataProviderAddBulletinForDestinations";
        case PSTDataProviderFunction::ModifyBulletin: return "PSTDataProviderModifyBulletin";
        case PSTDataProviderFunction::WithdrawBulletinsWithRecordID: return "PSTDataProviderWithdrawBulletinsWithRecordID";
        case PSTDataProviderFunction::WithdrawBulletinWithPublisherBulletinID:
            return "PSTDataProviderWithdrawBulletinWithPublisherBulletinID";
        case PSTDataProviderFunction::InvalidateBulletins: return "PSTDataProviderInvalidateBulletins";
        case PSTDataProviderFunction::SetApplicationBadge: return "PSTDataProviderSetApplicationBadge";
        case PSTDataProviderFunction::AddBulletinToLockScreen: return "PSTDataProviderAddBulletinToLockScreen";
    }
    return "?";
}

void PSTSetDataProviderHost(std::shared_ptr<PSTDataProviderHost> host) {
    std::lock_guard lock(gHostMutex);
    gHost = std::move(host);
}

std::shared_ptr<PSTDataProviderHost> PSTCurrentDataProviderHost() {
    std::lock_guard lock(gHostMutex);
    return gHost;
}

// ---- held bulletins ----------------------------------------------------------------------------

std::vector<PSTBulletinRequestPtr> PSTHeldBulletins::apply(const PSTDataProviderCall& call) {
    std::vector<PSTBulletinRequestPtr> off;
    auto takeOff = [&](auto pred) {
        for (auto it = held_.begin(); it != held_.end();) {
            if (it->provider == call.provider && pred(*it->request)) {
                off.push_back(it->request);
                it = held_.erase(it);
            } else {
                ++it;
            }
        }
    };
    switch (call.function) {
        case PSTDataProviderFunction::AddBulletin:
        case PSTDataProviderFunction::AddBulletinForDestinations:
        case PSTDataProviderFunction::AddBulletinToLockScreen:
        case PSTDataProviderFunction::ModifyBulletin: {
            if (!call.bulletin) break;
            const std::string& id = call.bulletin->publisherBulletinID;
            auto it = std::find_if(held_.begin(), held_.end(), [&](const Held& h) {
                return h.provider == call.provider && !id.empty() && h.request->publisherBulletinID == id;
            });
            if (it != held_.end()) {
                off.push_back(it->request);
                it->request = call.bulletin;  // keeps its place, as a modification does
                it->answered = false;
            } else {
                held_.push_back({call.provider, call.bulletin, false});
            }
            break;
        }
        case PSTDataProviderFunction::WithdrawBulletinsWithRecordID:
            takeOff([&](const PSTBulletinRequest& r) { return r.recordID == call.recordID; });
            break;
        case PSTDataProviderFunction::WithdrawBulletinWithPublisherBulletinID:
            takeOff([&](const PSTBulletinRequest& r) { return r.publisherBulletinID == call.publisherBulletinID; });
            break;
        case PSTDataProviderFunction::InvalidateBulletins:
        case PSTDataProviderFunction::SetApplicationBadge:
            break;
    }
    return off;
}

bool PSTHeldBulletins::remove(const PSTBulletinRequestPtr& request) {
    auto it = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.request == request; });
    if (it == held_.end()) return false;
    held_.erase(it);
    return true;
}

namespace {
// What identifies a held bulletin across answers: its publisher bulletin ID, else its record ID.
std::string heldKey(const PSTBulletinRequest& r) { return r.publisherBulletinID.empty() ? r.recordID : r.publisherBulletinID; }
}  // namespace

PSTHeldBulletins::AnswerChange PSTHeldBulletins::replaceAnswered(const PSTDataProvider* provider,
                                                                 const std::vector<PSTBulletinRequestPtr>& answer) {
    std::set<std::string> keys;
    for (const auto& r : answer)
        if (r && !heldKey(*r).empty()) keys.insert(heldKey(*r));
    AnswerChange change;
    for (auto it = held_.begin(); it != held_.end();) {
        const std::string key = heldKey(*it->request);
        if (it->provider == provider && it->answered && (key.empty() || !keys.count(key))) {
            change.off.push_back(it->request);
            it = held_.erase(it);
        } else {
            ++it;
        }
    }
    std::set<std::string> taken;
    for (const auto& r : answer) {
        if (!r) continue;
        const std::string key = heldKey(*r);
        // One answer naming a bulletin twice: the first one counts.
        if (!key.empty() && !taken.insert(key).second) continue;
        auto it = key.empty() ? held_.end() : std::find_if(held_.begin(), held_.end(), [&](const Held& h) {
            return h.provider == provider && heldKey(*h.request) == key;
        });
        if (it == held_.end()) {
            held_.push_back({provider, r, true});
            change.added.push_back(r);
        } else if (it->answered && it->request != r) {
            change.replaced.emplace_back(it->request, r);
            it->request = r;  // keeps its place
        }
    }
    return change;
}

bool PSTHeldBulletins::isAnswered(const PSTBulletinRequestPtr& request) const {
    for (const auto& h : held_)
        if (h.request == request) return h.answered;
    return false;
}

std::vector<PSTBulletinRequestPtr> PSTHeldBulletins::bulletins(const PSTDataProvider* provider) const {
    std::vector<PSTBulletinRequestPtr> out;
    for (const auto& h : held_)
        if (!provider || h.provider == provider) out.push_back(h.request);
    return out;
}

PSTBulletinRequestPtr PSTHeldBulletins::withPublisherBulletinID(const PSTDataProvider* provider,
                                                               const std::string& publisherBulletinID) const {
    for (const auto& h : held_)
        if ((!provider || h.provider == provider) && h.request->publisherBulletinID == publisherBulletinID) return h.request;
    return nullptr;
}

std::optional<double> PSTHeldBulletins::earliestExpiration() const {
    std::optional<double> earliest;
    for (const auto& h : held_) {
        const auto& e = h.request->expirationDate;
        if (e && std::isfinite(*e) && (!earliest || *e < *earliest)) earliest = *e;
    }
    return earliest;
}

std::vector<std::pair<const PSTDataProvider*, PSTBulletinRequestPtr>> PSTHeldBulletins::expiredAt(double absoluteTime) const {
    std::vector<std::pair<const PSTDataProvider*, PSTBulletinRequestPtr>> out;
    for (const auto& h : held_)
        if (h.request->expirationDate && *h.request->expirationDate <= absoluteTime) out.emplace_back(h.provider, h.request);
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return *a.second->expirationDate < *b.second->expirationDate; });
    return out;
}

// ---- recording host ----------------------------------------------------------------------------

PSTRecordingDataProviderHost::PSTRecordingDataProviderHost()
    : queue_(dispatch::Queue::createSerial("com.quillon.postrel.recording-host")) {}

PSTRecordingDataProviderHost::~PSTRecordingDataProviderHost() {
    if (expiryTimer_) expiryTimer_->cancel();
}

std::shared_ptr<PSTRecordingDataProviderHost> PSTRecordingDataProviderHost::install() {
    std::shared_ptr<PSTRecordingDataProviderHost> host(new PSTRecordingDataProviderHost);
    PSTSetDataProviderHost(host);
    return host;
}

void PSTRecordingDataProviderHost::uninstall() {
    {
        std::lock_guard lock(gHostMutex);
        if (gHost.get() == this) gHost.reset();
    }
    std::lock_guard lock(m_);
    if (expiryTimer_) expiryTimer_->cancel();
    expiryTimer_.reset();
    armedFor_.reset();
}

void PSTRecordingDataProviderHost::dataProviderCall(PSTDataProvider&, PSTDataProviderCall call) {
    std::lock_guard lock(m_);
    held_.apply(call);
    calls_.push_back(std::move(call));
    rearmExpiry();
}

void PSTRecordingDataProviderHost::rearmExpiry() {
    auto earliest = held_.earliestExpiration();
    if (earliest == armedFor_) return;
    armedFor_ = earliest;
    if (!earliest) {
        if (expiryTimer_) expiryTimer_->setTimer(dispatch::TimerSource::kNever);
        return;
    }
    if (!expiryTimer_) {
        expiryTimer_ = dispatch::TimerSource::create(queue_);
        std::weak_ptr<PSTRecordingDataProviderHost> weak = weak_from_this();
        expiryTimer_->setHandler([weak] {
            if (auto self = weak.lock()) self->expireDue();
        });
        expiryTimer_->resume();
    }
    const double in = std::max(0.0, *earliest - time::absoluteTime());
    expiryTimer_->setWallTimer(std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(in)));
}

void PSTRecordingDataProviderHost::expireDue() {
    std::vector<std::pair<const PSTDataProvider*, PSTBulletinRequestPtr>> due;
    {
        std::lock_guard lock(m_);
        due = held_.expiredAt(time::absoluteTime());
        for (const auto& [provider, request] : due) held_.remove(request);
        armedFor_.reset();
        rearmExpiry();
    }
    for (const auto& [provider, request] : due) {
        {
            std::lock_guard lock(m_);
            ++expired_;
        }
        if (request->expireAction) request->expireAction->perform();
    }
}

std::vector<PSTDataProviderCall> PSTRecordingDataProviderHost::calls() const {
    std::lock_guard lock(m_);
    return calls_;
}

std::vector<PSTDataProviderCall> PSTRecordingDataProviderHost::calls(PSTDataProviderFunction function) const {
    std::lock_guard lock(m_);
    std::vector<PSTDataProviderCall> out;
    for (const auto& c : calls_)
        if (c.function == function) out.push_back(c);
    return out;
}

std::vector<PSTDataProviderCall> PSTRecordingDataProviderHost::callsOf(const PSTDataProvider& provider) const {
    std::lock_guard lock(m_);
    std::vector<PSTDataProviderCall> out;
    for (const auto& c : calls_)
        if (c.provider == &provider) out.push_back(c);
    return out;
}

void PSTRecordingDataProviderHost::clearCalls() {
    std::lock_guard lock(m_);
    calls_.clear();
}

std::vector<PSTBulletinRequestPtr> PSTRecordingDataProviderHost::bulletins() const {
    std::lock_guard lock(m_);
    return held_.bulletins();
}

std::vector<PSTBulletinRequestPtr> PSTRecordingDataProviderHost::bulletins(const PSTDataProvider& provider) const {
    std::lock_guard lock(m_);
    return held_.bulletins(&provider);
}

bool PSTRecordingDataProviderHost::tapAction(const PSTBulletinRequestPtr& bulletin, const std::string& actionIdentifier) {
    if (!bulletin) return false;
    auto action = bulletin->actionWithIdentifier(actionIdentifier);
    if (!action) return false;
    action->perform();
    return true;
}

bool PSTRecordingDataProviderHost::tapAction(const std::string& publisherBulletinID, const std::string& actionIdentifier) {
    PSTBulletinRequestPtr bulletin;
    {
        std::lock_guard lock(m_);
        bulletin = held_.withPublisherBulletinID(nullptr, publisherBulletinID);
    }
    return tapAction(bulletin, actionIdentifier);
}

std::optional<PSTBulletinSet> PSTRecordingDataProviderHost::requestBulletins(PSTDataProvider& provider, uint64_t destinations,
                                                                             uint64_t maximumCount,
                                                                             std::set<std::string> enabledSectionIDs,
                                                                             std::optional<double> sinceDate) {
    auto parameters = std::make_shared<PSTBulletinRequestParameters>();
    parameters->publisherDestination = destinations;
    parameters->maximumCount = maximumCount;
    parameters->enabledSectionIDs = std::move(enabledSectionIDs);
    parameters->sinceDate = sinceDate;
    return provider.bulletinsWithRequestParameters(parameters, plist::Value());
}

size_t PSTRecordingDataProviderHost::expiredCount() const {
    std::lock_guard lock(m_);
    return expired_;
}

}  // namespace kestros::postrel::provider
