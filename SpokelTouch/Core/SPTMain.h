#pragma once

// The start-up object of the screen reader: it takes the command line (options l q n h x c), makes
// the workspace and hands it the flags, checks in the Mach service and runs the workspace's run
// loop, which is the life of the process.

#include <atomic>
#include <memory>
#include <string>

#include <kestros/accessibility/SRArgumentParser.h>

namespace spokeltouch {

// The start message with which the launcher starts the service on demand.
inline constexpr int32_t kSPTStartMessageID = 1776;
inline constexpr size_t kSPTStartMessageBufferSize = 2048;
inline constexpr uint32_t kSPTStartMessageTimeoutMs = 1000;
// The service name in inspector mode (the inspector tool's).
inline constexpr const char* kSPTInspectorServiceName = "com.quillon.AccessibilityInspector.SpokelTouch";

class SPTMain : public kestros::accessibility::SRArgumentParser {
public:
    SPTMain(int argc, char** argv);
    ~SPTMain() override;

    std::string processIdentifier() const override;
    std::string versionString() const override;
    std::string commandPath() const override;

    // Makes the workspace, checks in and runs it; answers the base result (0), or the refusal of
    // the command line.
    int run() override;
    // Stops the parser, then the workspace with the announcement.
    void stop() override;

    // The process is kept from being reclaimed while on (a launch transaction held).
    void setKeepAlive(bool keepAlive);
    bool keepAlive() const { return keepAlive_.load(); }

    // Looks the service up, checks in and consumes the launcher's start message (logged when it is
    // missing or another one).
    void registerMachServer();

    bool logMaskSet() const { return logMaskSet_; }
    bool muteSpeech() const { return muteSpeech_; }
    bool muteSound() const { return muteSound_; }
    bool hintsEnabled() const { return hintsEnabled_; }
    bool inspectorModeEnabled() const { return inspectorModeEnabled_; }
    bool commandHelpEnabled() const { return commandHelpEnabled_; }

    // The instance of the process, once made.
    static std::shared_ptr<SPTMain> current();

private:
    bool logMaskSet_ = false;
    bool muteSpeech_ = false;
    bool muteSound_ = false;
    bool hintsEnabled_ = false;
    bool inspectorModeEnabled_ = false;
    bool commandHelpEnabled_ = false;
    std::atomic<bool> keepAlive_{false};
};

// The process entry: main-thread priority 62, termination and exception handlers, the parser;
// answers 0 whatever happens (the workspace's own ends exit by themselves).
int SPTMainEntry(int argc, char** argv);

// Installed by the entry: SIGTERM ends the process with the planned-exit clean-up and status 0,
// on the main queue once the workspace runs, at once during start-up; an uncaught exception is
// logged with its backtrace.
void SPTInstallTerminationHandlers();

}  // namespace spokeltouch
