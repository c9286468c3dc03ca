#pragma once

// The notification server's data-provider side, as the host program runs it: it loads every
// bundle of the plug-in folder, makes the data providers each bundle's "PSTDataProviderClasses"
// names (through the class registry the bundle's code registers its classes with), loads them on
// the main queue, and from then on is the process's data-provider host:
// - it keeps what the providers post (PSTHeldBulletins), runs each held request's expire action at
//   its expiration date and takes actions of held bulletins on request (its own queue, the
//   server's thread);
// - it asks each provider for its bulletins as the server does (the notification list, the alert,
//   today and future views) at load and after every invalidation, and holds the answers in place
//   of the provider's earlier ones (coalesced: one request at a time per provider); a bulletin
//   answered again with other texts reaches the board as a modification;
// - it asks each provider for its section's settings at load (logged), keeps the section info in
//   "/var/mobile/Library/Postrel/SectionInfo.plist" and lets the provider migrate a stored info of
//   an older version;
// - the control's "clear" hands the cleared bulletins to the provider (clearedInfoForBulletins)
//   and keeps its answer for the provider's later requests; "message" hands it a message;
// - what the wearer answers on the shell comes back over the board connection: a response runs
//   the held bulletin's action, a clearing goes to the provider as the control's "clear";
// - it writes every provider call and every event of its own as one JSON line to the call log
//   "/var/mobile/Library/Logs/Postrel/DataProviderCalls.jsonl" (folder 0700, file 0600: the lines
//   carry the bulletins' texts);
// - it hands each add, modify and withdrawal on to the shell's bulletin board when the board
//   answers (a bulletin of the today or future view only reaches no board feed and stays here);
// - it serves the control service for kestrosctl postrel (ControlRequest.h).

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ControlRequest.h"
#include "HostClock.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/plist/Value.h"
#include "kestros/postrel/Bulletin.h"
#include "kestros/postrel/DataProviderHost.h"
#include "kestros/qpc/Interface.h"

namespace postrelhost {

namespace fs = std::filesystem;
namespace provider = kestros::postrel::provider;

inline constexpr const char* kPlugInFolder = "/System/Library/Postrel/DataProviders/";
inline constexpr const char* kCallLogPath = "/var/mobile/Library/Logs/Postrel/DataProviderCalls.jsonl";
inline constexpr const char* kSectionInfoPath = "/var/mobile/Library/Postrel/SectionInfo.plist";
// The information-dictionary key of a plug-in bundle: the class names of its data providers, in
// the order the host makes them.
inline constexpr const char* kDataProviderClassesKey = "PSTDataProviderClasses";

// One call-log line for a request: identifiers, texts, dates, sound, actions (by identifier) and
// the context's property-list values (lists of objects as their class names).
kestros::plist::Value bulletinDictionary(const provider::PSTBulletinRequest& request);
// A section info with its subsections, and back (a value of another kind, or a key of another
// kind, takes the default: the file is the host's own, read defensively all the same).
kestros::plist::Value sectionInfoDictionary(const provider::PSTSectionInfo& info);
provider::PSTSectionInfoPtr sectionInfoFromDictionary(const kestros::plist::Value& dictionary, int depth = 0);
// The section's settings as its provider gives them: identity, sort, info, subsections (with
// their display names) and parameters.
kestros::plist::Value sectionSettings(provider::PSTDataProvider& provider);
// The board's dictionary form of a request's version (see BoardService.h), dates since 1970, with
// the section's display name when the provider gives one.
kestros::plist::Value boardDictionary(const provider::PSTBulletinRequest& request, const std::string& bulletinID,
                                      const std::string& sectionDisplayName = {});
std::string jsonLine(const kestros::plist::Value& value);

class PostrelHost : public provider::PSTDataProviderHost,
                    public kestros::qpc::ListenerDelegate,
                    public std::enable_shared_from_this<PostrelHost> {
public:
    struct Options {
        // Device paths, resolved under the device root.
        std::string plugInFolder = kPlugInFolder;
        std::string callLog = kCallLogPath;
        std::string sectionInfo = kSectionInfoPath;
        bool forwardToBoard = true;
        // The clock the control's "sleep" moves (the process clock when the program runs); none:
        // sleep is refused.
        std::shared_ptr<HostClock> clock;
    };
    static std::shared_ptr<PostrelHost> create(Options options);
    ~PostrelHost() override;

    // Installs the host, loads the plug-ins and makes their providers (logged). Answers how many
    // providers it made.
    size_t loadPlugIns();
    // Serves a provider made elsewhere (a test's), as if a bundle had named it; before loadProviders.
    void addProvider(std::string className, provider::PSTDataProviderPtr provider);
    // dataProviderDidLoad on each provider, in the order made, on the calling thread (the main one);
    // then its settings and the migration of its stored section info, and (on the host's queue) the
    // first request for its bulletins.
    void loadProviders();
    // Serves kControlServiceName; false (logged) when it cannot.
    bool serveControl();
    // Takes the host off: timers cancelled, control service closed, no longer the process's host.
    void stop();

    void dataProviderCall(provider::PSTDataProvider& provider, provider::PSTDataProviderCall call) override;
    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener& listener,
                                   const kestros::qpc::ObjectConnection::Ptr& connection) override;

    // The control's work (on the host's queue); the answer dictionary.
    kestros::plist::Value perform(const ControlRequest& request);

    struct Made {
        std::string className;
        std::string sectionID;
        provider::PSTDataProviderPtr provider;
        // What its last clearedInfoForBulletins answered.
        kestros::plist::Value lastCleared;
        // The name of the bundle it came from, the section's name where the provider gives none.
        std::string bundleDisplayName;
    };
    std::vector<Made> providers() const;
    std::vector<provider::PSTBulletinRequestPtr> heldBulletins() const;
    const std::shared_ptr<kestros::dispatch::Queue>& queue() const { return queue_; }
    // Runs the expire actions that are due now (on the host's queue, after the clock moved).
    void expireDue();
    // From the board, on the host's queue: the wearer's response to a bulletin the host published
    // (the action it names, else the one of its kind: default, acknowledge, dismiss), and the
    // bulletins the wearer cleared there, handed to their providers as the control's clear does.
    void respond(const kestros::postrel::PSTResponse& response);
    void takenOff(const std::vector<std::string>& bulletinIDs);

private:
    explicit PostrelHost(Options options);
    void log(kestros::plist::Dictionary line);
    void rearmExpiry();
    // The provider's section name, else the name of the bundle it came from.
    std::string sectionDisplayNameOf(provider::PSTDataProvider& provider);
    void forward(const provider::PSTDataProviderCall& call, const std::vector<provider::PSTBulletinRequestPtr>& off,
                 const std::string& sectionDisplayName = {});
    std::shared_ptr<kestros::qpc::ObjectConnection> board();
    std::string nameOf(const provider::PSTDataProvider* p) const;
    Made* find(const std::optional<std::string>& sectionID);
    kestros::plist::Value tap(const ControlRequest& request);
    kestros::plist::Value clear(const ControlRequest& request);
    // Hands the cleared bulletins to their provider and keeps its answer ("cleared" line, by whom).
    void handCleared(Made& made, const provider::PSTBulletinSet& cleared, const char* by);
    kestros::plist::Value message(const ControlRequest& request);
    void settleSectionInfo(Made& made);
    // Asks the provider for its bulletins (on the host's queue) and holds the answers.
    void requestBulletins(const provider::PSTDataProvider* provider);
    void scheduleRequest(const provider::PSTDataProvider* provider);
    kestros::plist::Value bulletins(const ControlRequest& request);
    kestros::plist::Value tail(size_t lines);

    Options options_;
    std::shared_ptr<kestros::dispatch::Queue> queue_;
    std::shared_ptr<kestros::dispatch::Queue> boardQueue_;
    std::vector<Made> made_;

    mutable std::mutex m_;
    provider::PSTHeldBulletins held_;
    // The board's bulletin identifier and feed of each held request's posted version.
    struct Posted {
        std::string bulletinID;
        uint64_t feed = 0;
    };
    std::map<const provider::PSTBulletinRequest*, Posted> posted_;
    uint64_t versions_ = 0;
    // Providers whose bulletins the host is about to ask for.
    std::set<const provider::PSTDataProvider*> requestPending_;
    std::shared_ptr<kestros::dispatch::TimerSource> expiryTimer_;
    std::optional<double> armedFor_;

    std::mutex logMutex_;
    FILE* logFile_ = nullptr;

    std::mutex boardMutex_;
    std::shared_ptr<kestros::qpc::ObjectConnection> board_;
    bool boardMissingLogged_ = false;

    std::shared_ptr<kestros::qpc::ObjectListener> listener_;
};

}  // namespace postrelhost
