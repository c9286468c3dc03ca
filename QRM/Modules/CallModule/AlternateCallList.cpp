#include "QRM/Modules/CallModule/AlternateCallList.h"

#include <cerrno>
#include <mutex>

#include "kestros/base/Singleton.h"

AlternateCallList::~AlternateCallList() = default;

namespace {
struct Holder {
    std::mutex mutex;
    std::shared_ptr<AlternateCallList> list;
};
Holder& holder() {
    static Holder* h = [] {
        auto* made = new Holder;
        kestros::registerSingletonReset([made] {
            std::lock_guard lock(made->mutex);
            made->list.reset();
        });
        return made;
    }();
    return *h;
}
}  // namespace

std::shared_ptr<AlternateCallList> AlternateCallList::instance() {
    auto& h = holder();
    std::lock_guard lock(h.mutex);
    if (!h.list) h.list = std::make_shared<AlternateCallList>();
    return h.list;
}

void AlternateCallList::setInstance(std::shared_ptr<AlternateCallList> list) {
    auto& h = holder();
    std::lock_guard lock(h.mutex);
    h.list = std::move(list);
}

bool AlternateCallList::add(const std::string&, const std::string&, const std::string&, uint64_t, double, int32_t,
                            const kestros::qpc::qpc_connection_t&, CallUuid&) {
    return false;
}
void AlternateCallList::update(const CallUuid&, int64_t, double, double) {}
void AlternateCallList::answer(const CallUuid&, const std::string&) {}
void AlternateCallList::end(const CallUuid&) {}
void AlternateCallList::endAllCalls() {}
void AlternateCallList::answerWaitingEndingActive(const std::string&) {}
void AlternateCallList::answerWaitingEndingHeld() {}
int AlternateCallList::setAnswered(const CallUuid&, bool) { return ENOENT; }
bool AlternateCallList::isAnswered(const CallUuid&, bool& answered) {
    answered = false;
    return false;
}
int AlternateCallList::registerServiceProvider(uint32_t callTypes, uint32_t provider,
                                               const kestros::qpc::qpc_connection_t&, CallUuid&) {
    if (callTypes == 0 || provider == 0) return EINVAL;
    return ENOTSUP;
}
void AlternateCallList::unregisterServiceProvider(const CallUuid&) {}
void AlternateCallList::servicePendingDialRequests() {}
int AlternateCallList::dial(const std::string&, const std::string&, uint32_t callTypes, uint32_t provider,
                            DialCompletion) {
    if (callTypes == 0 || provider == 0) return EINVAL;
    return ENOENT;
}
bool AlternateCallList::getCallInfo(int64_t&, AlternateCallInfo&) { return false; }
std::vector<AlternateCallInfo> AlternateCallList::copyCallInfos() { return {}; }
bool AlternateCallList::isCallOwnedBy(const CallUuid&, const kestros::qpc::qpc_connection_t&) { return false; }
bool AlternateCallList::isProviderOwnedBy(const CallUuid&, const kestros::qpc::qpc_connection_t&) { return false; }
void AlternateCallList::dumpState() {}
