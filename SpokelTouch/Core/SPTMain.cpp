#include "SpokelTouch/Core/SPTMain.h"

#include <execinfo.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <vector>

#include <kestros/accessibility/AXPreferences.h>
#include <kestros/accessibility/AXSettings.h>
#include <kestros/accessibility/SRLog.h>
#include <kestros/accessibility/SRThread.h>
#include <kestros/dispatch/Queue.h>
#include <kestros/dispatch/Source.h>
#include <kestros/launch/CheckIn.h>
#include <kestros/launch/Control.h>
#include <kestros/mach/Message.h>
#include <kestros/mach/Port.h>

#include "SpokelTouch/Core/SPTConstants.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/Input/SPTCommandHelper.h"
#include "SpokelTouch/Output/SPTOutputManager.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
namespace mach = kestros::mach;

namespace {

std::mutex gMainMutex;
std::weak_ptr<SPTMain> gMain;
std::shared_ptr<kestros::dispatch::SignalSource> gTermSource;

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        out.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

void terminateHandler() {
    std::string what = "unknown exception";
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
    }
    SR_LOG(ax::kSRLogGeneral, 0, "SpokelTouch: {}", what);
    void* frames[64];
    const int n = ::backtrace(frames, 64);
    std::string symbols;
    if (char** names = ::backtrace_symbols(frames, n)) {
        for (int i = 0; i < n; ++i) {
            symbols += names[i];
            symbols += '\n';
        }
        std::free(names);
    }
    SR_LOG(ax::kSRLogGeneral, 0, "Backtrace: {}", symbols);
    std::abort();
}

}  // namespace

SPTMain::SPTMain(int argc, char** argv) : SRArgumentParser(argc, argv) {
    auto flag = [](bool& field, const char* line) {
        return [&field, line](const std::optional<std::string>&) {
            if (line != nullptr) SR_LOG(ax::kSRLogGeneral, 0, "{}", line);
            field = true;
            return true;
        };
    };
    registerOption('l', "logmask",
                   [this](const std::optional<std::string>& argument) {
                       logMaskSet_ = true;
                       ax::SRLogSetUp(split(argument.value_or("")));
                       return true;
                   },
                   "comma separated list of log masks (mask1,mask2,...).", false);
    registerOption('q', "", flag(muteSpeech_, "******** SPEECH MUTED ************"), "", false);
    registerOption('n', "", flag(muteSound_, "******** SOUND MUTED ************"), "", false);
    registerOption('h', "", flag(hintsEnabled_, "******** HINTS ENABLED ************"), "", false);
    registerOption('x', "", flag(inspectorModeEnabled_, nullptr), "", false);
    registerOption('c', "", flag(commandHelpEnabled_, "******** Entering command help only ************"), "", false);
}

SPTMain::~SPTMain() {
    if (keepAlive_.load()) setKeepAlive(false);
}

std::shared_ptr<SPTMain> SPTMain::current() {
    std::lock_guard lock(gMainMutex);
    return gMain.lock();
}

std::string SPTMain::processIdentifier() const {
    auto ws = SPTWorkspace::sharedWorkspace();
    if (ws && ws->inspectorModeEnabled()) return kSPTInspectorServiceName;
    return kSPTServiceName;
}

std::string SPTMain::versionString() const { return kSPTVersionString; }

std::string SPTMain::commandPath() const { return kSPTCommandPath; }

int SPTMain::run() {
    const int base = SRArgumentParser::run();
    if (base != 0) return base;
    {
        std::lock_guard lock(gMainMutex);
        gMain = std::static_pointer_cast<SPTMain>(SRArgumentParser::current());
    }
    auto workspace = SPTWorkspace::create(inspectorModeEnabled_);
    if (!workspace) return 0;
    setKeepAlive(true);
    if (inspectorModeEnabled_ || ax::AXPreferences::inspectorModeEnabled()) workspace->setInspectorModeEnabled(true);
    workspace->setSpeechMuted(muteSpeech_);
    workspace->setSoundMuted(muteSound_);
    if (commandHelpEnabled_) SPTCommandHelper::commandHelper().setHelpEnabled(true);
    workspace->setHintsRequestedOnCommandLine(hintsEnabled_);
    if (hintsEnabled_ || ax::AXSettings::shared().speakHintsEnabled()) workspace->setHintsEnabled(true);
    workspace->setNavigateImagesOption(ax::AXSettings::shared().navigateImagesOption());
    registerMachServer();
    workspace->run();
    // The output threads finish and stop before the process ends.
    if (auto* output = SPTOutputManager::outputManagerIfExists()) output->closeComponentThreads();
    workspace.reset();
    setKeepAlive(false);
    return base;
}

void SPTMain::stop() {
    SRArgumentParser::stop();
    if (auto ws = SPTWorkspace::sharedWorkspace()) ws->stop(false);
}

void SPTMain::setKeepAlive(bool keepAlive) {
    // The launcher keeps a process with an open transaction; that is the keep-alive here.
    if (keepAlive != keepAlive_.load()) {
        if (keepAlive) {
            kestros::launch::transactionBegin();
        } else {
            kestros::launch::transactionEnd();
        }
        if (kestros::launch::jobLabel() && !kestros::launch::reportTransactionCount()) {
            SR_LOG(ax::kSRLogGeneral, 1, "Spk: Cannot set keep alive");
        }
    }
    keepAlive_ = keepAlive;
}

void SPTMain::registerMachServer() {
    const std::string name = processIdentifier();
    mach::mach_port_t lookedUp = mach::MACH_PORT_NULL;
    (void)mach::bootstrap_look_up(mach::bootstrap_port, name.c_str(), &lookedUp);
    mach::mach_port_t port = mach::MACH_PORT_NULL;
    if (mach::bootstrap_check_in(mach::bootstrap_port, name.c_str(), &port) != mach::KERN_SUCCESS) {
        SR_LOG(ax::kSRLogGeneral, 1, "Could not check in as: {}", name);
    } else {
        SR_LOG(ax::kSRLogGeneral, 2, "SpokelTouch checked in as: {}", name);
    }
    // The right is kept for the life of the process; the buffer is not.
    alignas(8) std::vector<uint8_t> buffer(kSPTStartMessageBufferSize);
    auto* header = reinterpret_cast<mach::mach_msg_header_t*>(buffer.data());
    const mach::mach_msg_return_t result =
        mach::mach_msg(header, mach::MACH_RCV_MSG | mach::MACH_RCV_TIMEOUT, 0, kSPTStartMessageBufferSize, port,
                       kSPTStartMessageTimeoutMs, mach::MACH_PORT_NULL);
    const int32_t id = result == mach::MACH_MSG_SUCCESS ? header->msgh_id : 0;
    if (result != mach::MACH_MSG_SUCCESS || id != kSPTStartMessageID) {
        SR_LOG(ax::kSRLogGeneral, 2, "SPT: error consuming start message: {}[{}]", result, id);
    }
    if (result == mach::MACH_MSG_SUCCESS) mach::mach_msg_destroy(header);
}

void SPTInstallTerminationHandlers() {
    std::set_terminate(terminateHandler);
    // SIGTERM is taken on a queue of its own: during start-up (the screen wait, the start-message
    // wait) the main queue is not served, and a stuck start must still end.
    ::signal(SIGTERM, SIG_IGN);
    static const auto termQueue = kestros::dispatch::Queue::createSerial("com.quillon.SpokelTouch.sigterm");
    if (gTermSource) gTermSource->cancel();
    gTermSource = kestros::dispatch::SignalSource::create(SIGTERM, termQueue);
    if (!gTermSource) return;
    gTermSource->setHandler([] {
        SR_LOG(ax::kSRLogGeneral, 0, "SpokelTouch received SIGTERM");
        auto ws = SPTWorkspace::sharedWorkspace();
        if (ws && ws->isServingRunLoop()) {
            // Running: the clean-up runs on the thread that owns the state.
            kestros::dispatch::Queue::main()->async([] {
                if (auto running = SPTWorkspace::sharedWorkspace()) {
                    running->exitProcess(kSPTExitStatusNormal);
                    return;
                }
                std::fflush(nullptr);
                std::_Exit(kSPTExitStatusNormal);
            });
            return;
        }
        if (ws) {
            ws->exitProcess(kSPTExitStatusNormal);
            return;
        }
        std::fflush(nullptr);
        std::_Exit(kSPTExitStatusNormal);
    });
    gTermSource->resume();
}

int SPTMainEntry(int argc, char** argv) {
    ax::SRSetCurrentThreadPriority(ax::kSRMainThreadPriority);
    SPTInstallTerminationHandlers();
    (void)ax::SRArgumentParser::runWithClass<SPTMain>(argc, argv);
    // Worker threads of the screen reader may still hold work; the process ends here without
    // running the destructors of the state they share.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace spokeltouch
