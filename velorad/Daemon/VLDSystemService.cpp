/*
 * Routes commands of a fixed set of domains to command-centre member functions, and works out
 * which command is restricted while the device is locked. The encoded class name picks the
 * handler, which is called on the caller's thread and answers through the reply. The lock
 * restriction rests on an asynchronous board query turned into a bounded wait: a global-queue task
 * asks the board while the caller waits for that task's result.
 */
#include "velorad/Daemon/VLDSystemService.h"

#include <strings.h>

#include "kestros/af/AFLog.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Semaphore.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Daemon/VLDUtilities.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using namespace kestros::vco;

namespace {

constexpr const char* kMessagesSectionIdentifier = "com.quillon.Missivel";

const std::vector<std::string>& systemDomains() {
    static const std::vector<std::string> domains = {VCOSystemGroupIdentifier, VCOSpeechGroupIdentifier, VCOSyncGroupIdentifier,
                                                     VCODiagnosticsGroupIdentifier, VCOAcousticIdGroupIdentifier};
    return domains;
}

bool isSystemDomain(const std::string& domain) {
    for (const auto& d : systemDomains())
        if (d == domain) return true;
    return false;
}

}  // namespace

std::vector<std::string> VLDSystemService::domains() const { return systemDomains(); }

std::vector<std::string> VLDSystemService::commandsForDomain(const std::string& domain) const {
    if (!isSystemDomain(domain)) return {};
    return {domain};
}

bool VLDSystemService::implementsCommand(const std::string&, const std::string& domain) const { return isSystemDomain(domain); }

void VLDSystemService::handleCommand(const AceObjectPtr& command, const std::string&, Reply reply) {
    auto center = commandCenter_.lock();
    // The centre is held weakly. Once it is gone, or for a null command, the caller still gets a
    // reply, with neither object nor error.
    if (!center || !command) {
        if (reply) reply(nullptr, std::nullopt);
        return;
    }
    // By exact class: a subclass of a table class is unhandled.
    auto handler = VLDCommandCenter::_systemServiceHandlerForClass(command->encodedClassName());
    if (!handler) handler = &VLDCommandCenter::_vcoUnhandledObject;
    (center.get()->*handler)(command, [reply = std::move(reply)](AceObjectPtr answer, std::optional<kestros::Error> error) {
        if (reply) reply(std::move(answer), std::move(error));
    });
}

void VLDSystemService::setBulletinBoard(VLDBulletinBoardQuery board) {
    std::lock_guard l(m_);
    board_ = std::move(board);
}

bool VLDSystemService::messagePreviewsShownOnLockScreen() const {
    VLDBulletinBoardQuery board;
    {
        // Copied under the lock and called outside it, so a slow board cannot block
        // setBulletinBoard; a board set meanwhile serves later queries.
        std::lock_guard l(m_);
        board = board_;
    }
    if (!board) return false;
    // Owned jointly by the caller and the task: after a timeout the caller returns, and the task
    // still has a live object to write to.
    struct Answer {
        std::mutex m;
        bool previews = false;
        kestros::dispatch::Semaphore done{0};
    };
    auto answer = std::make_shared<Answer>();
    // The board may take its time; the command centre's queue waits only briefly, and the late
    // answer is dropped.
    kestros::dispatch::Queue::global(kestros::dispatch::Priority::Default)->async([board, answer] {
        // The board is called on a queue of its own, so one that blocks holds up that queue and
        // not the timed wait below.
        auto lookup = kestros::dispatch::Queue::createSerial("PSTSectionLookupQueue");
        struct Sections {
            std::mutex m;
            std::optional<std::vector<VLDBulletinSection>> sections;
            kestros::dispatch::Semaphore done{0};
        };
        auto sections = std::make_shared<Sections>();
        lookup->async([board, sections] {
            board([sections](std::optional<std::vector<VLDBulletinSection>> got) {
                {
                    std::lock_guard l(sections->m);
                    sections->sections = std::move(got);
                }
                sections->done.signal();
            });
        });
        bool previews = false;
        if (sections->done.wait(kSectionLookupTimeout)) {
            std::lock_guard l(sections->m);
            if (sections->sections)
                for (const auto& s : *sections->sections)
                    if (strcasecmp(s.sectionIdentifier.c_str(), kMessagesSectionIdentifier) == 0) {
                        // Both flags are needed: a section shown on the lock screen without
                        // previews counts as false. The first matching identifier decides.
                        previews = s.showsInLockScreen && s.showsMessagePreview;
                        break;
                    }
        }
        {
            std::lock_guard l(answer->m);
            answer->previews = previews;
        }
        // Signalled after a lookup timeout as well. If the board answers after 2 s, this task is
        // still waiting (limit 10 s), but the caller left at 400 ms with false.
        answer->done.signal();
    });
    if (!answer->done.wait(kPreviewsQueryTimeout)) {
        AFLog(6, AFLogContext::Service, "Timed out asking the bulletin board for message previews on the lock screen");
        return false;
    }
    std::lock_guard l(answer->m);
    return answer->previews;
}

std::vector<std::string> VLDSystemService::lockRestrictedCommands() const {
    if (messagePreviewsShownOnLockScreen()) return {};
    return {VLDCreateCommandKey(VCOSmsGroupIdentifier, VCOUISayItClassIdentifier)};
}
