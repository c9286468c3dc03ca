// The process-wide registry of relay connections (primary, secondary, fast fail, taps, lookup)
// and each connection's channel table with its idle handling.

#include "meshold/Relay/NETPipenelRegistry.h"

#include <algorithm>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/net/TcpConnection.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Power/NETPowerManager.h"
#include "meshold/Relay/NETPipenel.h"
#include "meshold/Relay/NETPipenelInternal.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

using kestros::dispatch::Queue;
using kestros::qpc::qpc_object_t;
using namespace pipenel_internal;

namespace pipenel_internal {
Registry& registry() {
    static Registry r;
    // Between tests the registry starts afresh, whichever fixture ran: a connection, primary or
    // armed fast-fail timer left behind would steer the next test. The neighbours a test
    // installed go first (they may hold that test's objects, and their own singletons may be
    // reset already), so the cancels below reach none of them.
    static const bool registered = [] {
        kestros::registerSingletonReset([] {
            registry().reporter = nullptr;
            registry().pandrelHooks = {};
            NETPipenel::resetForTests();
        });
        return true;
    }();
    (void)registered;
    return r;
}
}  // namespace pipenel_internal

void pipenel_set_pandrel_hooks(NETPipenelPandrelHooks hooks) { registry().pandrelHooks = std::move(hooks); }
const NETPipenelPandrelHooks& pipenel_pandrel_hooks() { return registry().pandrelHooks; }

namespace {

bool sFailNextPlaceholder = false;

bool willSleep() { return NETPowerManager::sharedPowerManager()->powerWillSleep(); }

}  // namespace

void NETPipenel::failNextPlaceholderForTests() { sFailNextPlaceholder = true; }

// --- primary, secondary ---

std::shared_ptr<NETPipenel> NETPipenel::currentPrimary() { return registry().primary; }
std::shared_ptr<NETPipenel> NETPipenel::secondary() { return registry().secondary; }
void NETPipenel::setSecondary(const std::shared_ptr<NETPipenel>& connection) { registry().secondary = connection; }
bool NETPipenel::fastFailActive() { return static_cast<bool>(registry().fastFailTimer); }
std::vector<std::shared_ptr<NETPipenel>> NETPipenel::allConnections() { return registry().all; }

std::shared_ptr<NETPipenel> NETPipenel::getPrimary() {
    auto& r = registry();
    if (r.fastFailTimer) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s In pipenel fast fail", __func__);
        return nullptr;
    }
    if (!r.primary) {
        auto created = create();
        setPrimary(created);
        created->pipenelUp();
    }
    if (r.primary && r.primary->state_ == kPipenelState_Down && !r.secondary) {
        auto created = create();
        r.secondary = created;
        created->pipenelUp();
    }
    return r.primary;
}

void NETPipenel::setPrimary(const std::shared_ptr<NETPipenel>& connection) {
    auto& r = registry();
    if (connection == r.primary) return;
    auto old = r.primary;
    r.primary = connection;
    if (connection && connection == r.secondary) {
        r.secondary.reset();
    } else if (connection && connection->state_ == kPipenelState_Up && r.secondary) {
        auto secondary = std::move(r.secondary);
        r.secondary.reset();
        secondary->cancel();
    } else if (!connection && r.secondary) {
        r.primary = std::move(r.secondary);
        r.secondary.reset();
    }
    if (old) {
        if (old->upgrade_) old->cancelUpgrade();
        if (old->state_ == kPipenelState_Suspended || old->channelCount_ == 0) old->cancel();
    }
}

// --- fast fail ---

void NETPipenel::startFastFail() {
    static const char* const kFunction = "NETPipenel::startFastFail";
    auto& r = registry();
    const int64_t configured = meshold_settings_get_int64("pipenel_failure_cache_interval");
    if (configured == -1) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s Suppressing pipenel fast fail start", kFunction);
        return;
    }
    trelvo_log(TRELVO_LOG_WARNING, "%s Setting pipenel failure cache", kFunction);
    bool created = false;
    if (!r.fastFailTimer) {
        r.fastFailTimer = kestros::dispatch::TimerSource::create(Queue::main());
        if (r.fastFailTimer) {
            r.fastFailTimer->setHandler([] { stopFastFail(); });
            created = true;
        }
    }
    if (r.fastFailTimer) {
        int64_t period = configured;
        if (period <= 0) {
            period = 0;
            const auto& hooks = r.pandrelHooks;
            if (hooks.copyReply) {
                const qpc_object_t reply = hooks.copyReply();
                if (reply && kestros::qpc::qpc_get_type(reply) == kestros::qpc::QPC_TYPE_DICTIONARY)
                    period = pipenel_integer_value(kestros::qpc::qpc_dictionary_get_value(reply, "retry_interval"));
            }
            if (period <= 0) period = 3600;
        }
        trelvo_log(TRELVO_LOG_DEBUG, "%s Caching pipenel failure for %lld seconds", kFunction,
                   static_cast<long long>(period));
        r.fastFailTimer->setWallTimer(std::chrono::seconds(period), seconds(1));
        if (created) r.fastFailTimer->resume();
    }
    if (r.secondary) {
        auto secondary = std::move(r.secondary);
        r.secondary.reset();
        secondary->cancel();
    }
    setPrimary(nullptr);
}

void NETPipenel::stopFastFail() {
    auto& r = registry();
    if (!r.fastFailTimer) return;
    r.fastFailTimer->cancel();
    r.fastFailTimer.reset();
    getPrimary();
}

// --- lookups ---

std::shared_ptr<NETPipenel> NETPipenel::getConnectionMatchingEndpoints(const qpc_object_t& endpoints, int64_t uniqueID) {
    if (!meshold_settings_pipenel_enabled()) return nullptr;
    if (uniqueID == 0) return getPrimary();
    for (auto& connection : registry().all) {
        if (connection->identifier_ != uniqueID) continue;
        if (endpoints && kestros::qpc::qpc_array_get_count(endpoints) > 0) {
            if (!connection->endpoints_ || !kestros::qpc::qpc_equal(connection->endpoints_, endpoints)) return nullptr;
        }
        return connection;
    }
    return createWithEndpoints(endpoints, uniqueID);
}

std::shared_ptr<NETPipenelClient> NETPipenel::clientForHelperClientID(uint64_t cid, int32_t pid) {
    for (auto& connection : registry().all)
        for (auto& client : connection->clients())
            if (client->cid == cid && client->pid == pid) return client;
    return nullptr;
}

// --- taps ---

void NETPipenel::addTap(const std::shared_ptr<NETPipenelTap>& tap) {
    if (!tap) return;
    auto& taps = registry().taps;
    if (std::find(taps.begin(), taps.end(), tap) == taps.end()) taps.push_back(tap);
}

void NETPipenel::removeTap(const std::shared_ptr<NETPipenelTap>& tap) {
    auto& taps = registry().taps;
    taps.erase(std::remove(taps.begin(), taps.end(), tap), taps.end());
    if (taps.empty()) taps.shrink_to_fit();
}

// --- sleep and the dump ---

void NETPipenel::sleep() {
    const auto all = registry().all;
    for (auto& connection : all) {
        if (connection->channelCount_ == 0) {
            connection->suspendOrCancel();
        } else {
            const auto d = text(connection->description());
            trelvo_log(TRELVO_LOG_DEBUG, "%s %@ not suspended, still has %d channels open", __func__, &d,
                       static_cast<int>(connection->channelCount_));
        }
    }
}

std::string NETPipenel::getStateDump() {
    auto& r = registry();
    std::string out = trelvo_format("-- Pipenel%s --\n", meshold_settings_pipenel_enabled() ? " Connections" : ": Disabled");
    if (r.fastFailTimer) out += "\tFast Fail\n";
    for (auto& connection : r.all) {
        const auto d = text(connection->description());
        out += trelvo_format("%@%s%s%s%s\n", &d, connection == r.primary ? ", Primary" : "",
                             connection == r.secondary ? ", Seconday" : "",
                             connection->readOutsanding_ ? ", Reading" : "", connection->writingTo_ ? ", Writing" : "");
        if (connection->connection_) out += trelvo_format("%s\n", connection->connection_->description().c_str());
        for (auto& client : connection->clients()) {
            const auto c = text(client->description());
            out += trelvo_format("\t%s%@\n", client == connection->writingTo_ ? "Writing To: " : "", &c);
            if (auto delegate = client->delegate()) {
                const auto dd = text(delegate->description());
                out += trelvo_format("\t\t%@\n", &dd);
            }
        }
    }
    return out;
}

void NETPipenel::resetForTests() {
    auto& r = registry();
    auto all = r.all;
    for (auto& connection : all) connection->cancel();
    if (r.fastFailTimer) r.fastFailTimer->cancel();
    // The installed neighbours (fetcher hooks, metrics reporter) stay: they are the process's.
    auto reporter = std::move(r.reporter);
    auto hooks = std::move(r.pandrelHooks);
    r = Registry{};
    r.reporter = std::move(reporter);
    r.pandrelHooks = std::move(hooks);
}

// --- the channel table ---

std::vector<std::shared_ptr<NETPipenelClient>> NETPipenel::clients() const {
    std::vector<std::shared_ptr<NETPipenelClient>> out;
    if (channels_)
        for (auto& slot : *channels_)
            if (slot.client) out.push_back(slot.client);
    return out;
}

std::shared_ptr<NETPipenelClient> NETPipenel::clientForChannel(uint8_t channel) const {
    if (channel == 0 || !channels_ || channel > channels_->size()) return nullptr;
    return (*channels_)[channel - 1].client;
}

bool NETPipenel::addClient(const std::shared_ptr<NETPipenelClient>& client) {
    static const char* const kFunction = "NETPipenel::addClient";
    if (!client) return false;
    logAllChannels_ = meshold_settings_get_bool_with_default("pipenel_log_all_channels", false);
    const auto d = text(description());
    if (willSleep()) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s %@ denying add, will sleep", kFunction, &d);
        return false;
    }
    if (suspendTimer_) {
        suspendTimer_->cancel();
        suspendTimer_.reset();
    }
    if (!channels_) {
        channels_ = std::make_unique<std::vector<Slot>>();
        channels_->reserve(kPipenelMaximumChannels);
    }
    auto& table = *channels_;
    const auto c = text(client->description());
    if (channelCount_ == kPipenelMaximumChannels) {
        trelvo_log(TRELVO_LOG_ERR, "%s All channels are in use", kFunction);
        return false;
    }
    for (auto& slot : table) {
        if (slot.client == client) {
            trelvo_log(TRELVO_LOG_ERR, "%s Attempting to add %@ to %@ twice", kFunction, &c, &d);
            return false;
        }
    }

    // The walk starts after the channel handed out last, so that a channel just given up is not
    // handed out again at once while the far end may still send for its old client.
    size_t taken = SIZE_MAX;
    uint8_t start = static_cast<uint8_t>(lastChannel_ + 1);
    if (start == 0) start = 1;
    for (size_t i = start - 1u; i < table.size(); ++i) {
        if (!table[i].client && table[i].generation) {
            taken = i;
            break;
        }
    }
    if (taken == SIZE_MAX) {
        if (table.size() < kPipenelMaximumChannels) {
            table.push_back(Slot{nullptr, uint16_t{0}});
            taken = table.size() - 1;
        } else {
            for (size_t i = 0; i < lastChannel_ && i < table.size(); ++i) {
                if (!table[i].client && table[i].generation) {
                    taken = i;
                    break;
                }
            }
        }
    }
    if (taken == SIZE_MAX) {
        // Every free slot lost its placeholder: none can be handed out.
        trelvo_log(TRELVO_LOG_ERR, "%s All channels are in use", kFunction);
        return false;
    }

    Slot& slot = table[taken];
    uint16_t generation = static_cast<uint16_t>(*slot.generation + 1);
    if (generation == 0) generation = 1;
    slot.client = client;
    slot.generation.reset();
    lastChannel_ = static_cast<uint8_t>(taken + 1);
    client->channel = lastChannel_;
    client->generation = generation;

    auto self = shared_from_this();
    if (auto previous = client->pipenelConnection(); previous && previous != self)
        trelvo_log(TRELVO_LOG_DEBUG, "%s %@ migrating from %lld to %lld", kFunction, &c,
                   static_cast<long long>(previous->identifier_), static_cast<long long>(identifier_));

    ++metrics_.clientsAdded;
    client->setPipenelConnection(self);
    for (auto& tap : taps()) tap->handlePipenelClientAdded(*this, *client);
    const auto added = text(client->description());
    trelvo_log(TRELVO_LOG_DEBUG, "%s %@ Added %@", kFunction, &d, &added);

    ++channelCount_;
    pipenelUp();

    if (channelCount_ == 1 && state_ != kPipenelState_Up && state_ != kPipenelState_Resuming)
        trelvo_log(TRELVO_LOG_DEBUG, "%s creating pipenel connection %lld", kFunction, static_cast<long long>(identifier_));
    else
        trelvo_log(TRELVO_LOG_DEBUG, "%s reusing pipenel connection %lld", kFunction, static_cast<long long>(identifier_));

    if (state_ == kPipenelState_Up || (state_ == kPipenelState_Resuming && channelCount_ == 1))
        client->readFromClient(maxRecordSize_);
    client->handlePipenelStatusChanged();
    return true;
}

void NETPipenel::removeClient(const std::shared_ptr<NETPipenelClient>& client) {
    static const char* const kFunction = "NETPipenel::removeClient";
    if (!client || !channels_) return;
    auto& table = *channels_;
    auto it = std::find_if(table.begin(), table.end(), [&](const Slot& s) { return s.client == client; });
    if (it == table.end()) return;
    auto self = shared_from_this();
    handleClientWriteComplete(client.get());
    sendChannelClose(*client);
    for (auto& tap : taps()) tap->handlePipenelClientRemoved(*this, *client);
    const auto c = text(client->description());
    trelvo_log(TRELVO_LOG_DEBUG, "%s Removed %@", kFunction, &c);
    // The table may have been dropped by a cancel that the calls above caused.
    if (!channels_) return;
    it = std::find_if(channels_->begin(), channels_->end(), [&](const Slot& s) { return s.client == client; });
    if (it == channels_->end()) return;
    it->client.reset();
    if (sFailNextPlaceholder) {
        sFailNextPlaceholder = false;
        trelvo_log(TRELVO_LOG_ERR, "%s failed to create number object for generation %hu", kFunction,
                   client->generation);
        it->generation.reset();
    } else {
        it->generation = client->generation;
    }
    if (channelCount_ > 0) --channelCount_;
    if (channelCount_ == 0) handleLastClientRemoved();
}

void NETPipenel::handleLastClientRemoved() {
    if ((currentPrimary().get() != this && !isTest_) || closing_) {
        cancel();
        return;
    }
    if (willSleep()) {
        suspendOrCancel();
        return;
    }
    if (suspendTimer_) return;
    int64_t idle = meshold_settings_get_int64("pipenel_idle_seconds");
    if (idle == 0) idle = 30;
    const double after = idle < 0 ? 0.0 : static_cast<double>(idle);
    suspendTimer_ = oneShotTimer(shared_from_this(), after, 0.5,
                                 [](const std::shared_ptr<NETPipenel>& me,
                                    const std::shared_ptr<kestros::dispatch::TimerSource>& t) {
                                     if (me->suspendTimer_ == t) me->suspendOrCancel();
                                 });
    suspendTimer_->resume();
}
