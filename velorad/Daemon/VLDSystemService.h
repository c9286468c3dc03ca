#pragma once

// The daemon's built-in service for the assistant's own protocol groups (system, speech, sync,
// diagnostics, acoustic identification): each command runs the command-centre handler named for
// its exact class, on the calling thread (the command centre's queue, from which it dispatches); a
// class it does not know is answered as unhandled. It also says whether reading messages aloud is
// restricted while the device is locked: it is unless the messages app shows previews on the lock
// screen.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/time/Clock.h"
#include "velorad/Daemon/VLDService.h"

class VLDCommandCenter;

// The platform's bulletin board as the lock restriction asks it: the sections it knows, each with
// its identifier and whether it shows on the lock screen with previews. The answer may come late
// or never; it is called with none when the board could not answer.
struct VLDBulletinSection {
    std::string sectionIdentifier;
    bool showsInLockScreen = false;
    bool showsMessagePreview = false;
};
using VLDBulletinBoardQuery = std::function<void(std::function<void(std::optional<std::vector<VLDBulletinSection>>)>)>;

class VLDSystemService : public VLDService {
public:
    // How long the command centre's queue waits for the board, and the board task for its answer.
    static constexpr kestros::time::Duration kPreviewsQueryTimeout = std::chrono::milliseconds(400);
    static constexpr kestros::time::Duration kSectionLookupTimeout = std::chrono::seconds(10);

    explicit VLDSystemService(std::weak_ptr<VLDCommandCenter> commandCenter) : commandCenter_(std::move(commandCenter)) {}

    std::string identifier() const override { return "SystemService"; }
    std::vector<std::string> domains() const override;
    // Each of its domains is served whole.
    std::vector<std::string> commandsForDomain(const std::string& domain) const override;
    bool implementsCommand(const std::string& command, const std::string& domain) const override;
    bool isSystemService() const override { return true; }
    void handleCommand(const kestros::vco::AceObjectPtr& command, const std::string& domain, Reply reply) override;
    // Asked anew each time: the say-it command of the messages group unless the messages app
    // shows previews on the lock screen.
    std::vector<std::string> lockRestrictedCommands() const override;
    std::vector<std::string> firstUnlockRestrictedCommands() const override { return {}; }

    // The bulletin board; this system has none, which counts as previews off.
    void setBulletinBoard(VLDBulletinBoardQuery board);
    // Whether the messages app shows previews on the lock screen, as far as known within the wait.
    bool messagePreviewsShownOnLockScreen() const;

private:
    std::weak_ptr<VLDCommandCenter> commandCenter_;
    mutable std::mutex m_;
    VLDBulletinBoardQuery board_;
};
