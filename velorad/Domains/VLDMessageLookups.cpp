#include "velorad/Domains/VLDMessageLookups.h"

#include <charconv>
#include <mutex>
#include <utility>

#include "kestros/af/AFLog.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
namespace messages = kestros::messages;

const kestros::dispatch::QueuePtr& VLDGetIMSPIQueue() {
    static const auto* queue = new kestros::dispatch::QueuePtr(kestros::dispatch::Queue::createSerial("VLDIMSPIQueue"));
    return *queue;
}

namespace {
// One outstanding query: whichever of its answer and its time-out comes first settles it, calls
// the completion and resumes the queue; the other is then a no-op.
struct PendingQuery {
    std::mutex mutex;
    bool settled = false;
    bool settle() {
        std::lock_guard lock(mutex);
        return !std::exchange(settled, true);
    }
};

// Runs one query on the queue, keeping it suspended until the query has answered or timed out.
// start receives a settle function to call from the result handler with the completion's work; it
// answers whether the query could be started.
void runSuspendingQuery(const char* what, std::function<bool(std::function<void(std::function<void()>)> settle)> start,
                        std::function<void()> failed) {
    VLDGetIMSPIQueue()->async([what, start = std::move(start), failed = std::move(failed)] {
        auto queue = VLDGetIMSPIQueue();
        queue->suspend();
        auto pending = std::make_shared<PendingQuery>();
        auto settle = [queue, pending](std::function<void()> work) {
            if (!pending->settle()) return;
            work();
            queue->resume();
        };
        if (!start(settle)) {
            settle(failed);
            return;
        }
        // A messages service that never answers must not hold every later query back.
        kestros::dispatch::Queue::global()->after(kVLDMessagesQueryTimeout, [settle, failed, what] {
            settle([&] {
                AFLog(4, AFLogContext::Daemon, "Messages query for {} timed out", what);
                failed();
            });
        });
    });
}
}  // namespace

void VLDFetchUnreadMessages(VLDMessagesCompletion completion) {
    runSuspendingQuery(
        "unread messages",
        [completion](auto settle) {
            return messages::IMSPIQueryUnreadMessages(
                50, 0, 0, 0,
                [completion, settle](std::vector<messages::Message> found) {
                    settle([&] {
                        if (completion) completion(true, std::move(found));
                    });
                },
                kestros::dispatch::Queue::global());
        },
        [completion] {
            if (completion) completion(false, std::nullopt);
        });
}

int64_t VLDRowIdentifierForMessageURL(const std::string& url) {
    const auto at = url.find(kVLDSmsIdentifierPrefix);
    if (at == std::string::npos) return -1;
    const char* begin = url.data() + at + std::char_traits<char>::length(kVLDSmsIdentifierPrefix);
    const char* end = url.data() + url.size();
    int64_t row = -1;
    auto [ptr, ec] = std::from_chars(begin, end, row);
    if (ec != std::errc() || ptr == begin) return -1;
    return row;
}

void VLDFetchMessagesForURL(std::optional<std::string> url, VLDMessagesCompletion completion) {
    const int64_t row = url ? VLDRowIdentifierForMessageURL(*url) : -1;
    runSuspendingQuery(
        "a message by row identifier",
        [completion, row](auto settle) {
            if (row < 0) return false;
            return messages::IMSPIQueryMessageWithRowID(
                row,
                [completion, settle](std::optional<messages::Message> found) {
                    settle([&] {
                        std::vector<messages::Message> list;
                        if (found) list.push_back(std::move(*found));
                        if (completion) completion(true, std::move(list));
                    });
                },
                kestros::dispatch::Queue::global());
        },
        [completion] {
            if (completion) completion(false, std::nullopt);
        });
}

void VLDMarkMessageAsRead(const messages::Message& message) {
    VLDGetIMSPIQueue()->async([message] { messages::IMSPIMarkMessageAsRead(message); });
}

void VLDMarkMessageAsPlayed(const messages::Message& message) {
    VLDGetIMSPIQueue()->async([message] { messages::IMSPIMarkMessageAsPlayed(message); });
}

std::shared_ptr<kestros::vco::VCOPerson> VLDCreateAcePersonForHandle(const std::optional<std::string>& displayName,
                                                                    const std::optional<std::string>& handle) {
    using namespace kestros::vco;
    auto person = VCOPerson::create();
    person->setFullName(displayName);
    if (!handle) return person;
    if (handle->find('@') != std::string::npos) {
        auto email = VCOEmail::create();
        email->setEmailAddress(*handle);
        person->setEmails(std::vector{email});
    } else {
        auto phone = VCOPhone::create();
        phone->setNumber(*handle);
        person->setPhones(std::vector{phone});
    }
    return person;
}

std::shared_ptr<kestros::vco::VCOPersonAttribute> VLDCreatePersonAttributeForHandle(
    const messages::Handle& handle, const std::shared_ptr<kestros::contacts::ContactStore>& store) {
    auto attribute = kestros::vco::VCOPersonAttribute::create();
    attribute->setData(handle.address);
    attribute->setDisplayText(handle.displayName);
    auto person = VLDCreateAcePersonForHandle(handle.displayName, handle.address);
    std::string first, last;
    if (handle.cnContactID) {
        auto contact = store ? store->contactWithIdentifier(*handle.cnContactID) : std::nullopt;
        if (contact) {
            first = contact->givenName;
            last = contact->familyName;
        } else {
            AFLog(4, AFLogContext::Daemon, "Error retrieving the person record with identifier {}: {}", *handle.cnContactID,
                  "no such contact");
        }
    } else {
        AFLog(4, AFLogContext::Daemon, "Error retrieving the contact ID from handle {}", handle.address);
    }
    person->setFirstName(first);
    person->setLastName(last);
    attribute->setObject(person);
    return attribute;
}
