#include "QRM/Modules/CallModule/AlternateCallList.h"

#include <cerrno>
#include <mutex>

#include "QRM/Source/Common/QRMSharedSlot.h"

AlternateCallList::~AlternateCallList() = default;

namespace {
QRMSharedSlot<AlternateCallList>& holder() { return sharedSlot<AlternateCallList>(); }
}  // namespace

std::shared_ptr<AlternateCallList> AlternateCallList::instance() {
    return holder().getOrCreate([] { return std::make_shared<AlternateCallList>(); });
}

void AlternateCallList::setInstance(std::shared_ptr<AlternateCallList> list) {
    holder().set(std::move(list));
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
