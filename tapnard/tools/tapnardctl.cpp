// tapnardctl: a small client of the NFC daemon's hardware manager, for people and tests.
//
//   tapnardctl [--root DIR] [--timeout SECONDS] info
//       prints the controller's, the booster's and each secure element's information, one line each.
//   tapnardctl [--root DIR] [--timeout SECONDS] field-detect
//       queues a field-detect session and prints each callback as one line ("started",
//       "field 1", "field 0", "technology MASK mode MODE"); ends the session and prints "ended"
//       when standard input closes or the tool is told to stop (SIGINT, SIGTERM).
//   tapnardctl [--root DIR] [--timeout SECONDS] uicc
//       the same with a UICC session: "started", then "ended".
//
// The time-out bounds each wait for an answer of the daemon (default 10 seconds).
// Exit status: 0 done, 1 the daemon could not be reached, refused or failed, 2 bad usage.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/qpc/Interface.h"
#include "tapnard/HardwareManager/NFHardwareManagerInterface.h"

namespace {

namespace q = kestros::qpc;
using tapnard::NFErrorOrNone;
using tapnard::NFHardwareManagerInterface;

constexpr const char* kUsage =
    "usage: tapnardctl [--root DIR] [--timeout SECONDS] info\n"
    "       tapnardctl [--root DIR] [--timeout SECONDS] field-detect\n"
    "       tapnardctl [--root DIR] [--timeout SECONDS] uicc\n";

// The identifier this tool gives its one callback object.
constexpr uint64_t kCallback = 1;

std::mutex outputMutex;

void say(const std::string& line) {
    std::lock_guard l(outputMutex);
    std::cout << line << std::endl;
}

void complain(const std::string& line) {
    std::lock_guard l(outputMutex);
    // One write: the platform's log lines share standard error and would land inside the line.
    std::cerr << ("tapnardctl: " + line + "\n") << std::flush;
}

std::string hexNumber(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

std::string hexBytes(const std::optional<std::vector<uint8_t>>& bytes) {
    if (!bytes) return "none";
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : *bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s.empty() ? "empty" : s;
}

std::string text(const std::optional<std::string>& s) { return s && !s->empty() ? *s : "none"; }

std::string why(const NFErrorOrNone& error) {
    return error ? error->localizedDescription() : std::string("no reason given");
}

// Everything the daemon tells this tool, waited for on the real clock within the time-out.
class Client final : public tapnard::NFHardwareManagerCallbacks {
public:
    explicit Client(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    void callbackSecureElementWithIdentifierDidChangeRestrictedMode(uint64_t callback, std::string identifier,
                                                                    bool restricted) override {
        if (callback != kCallback) return;  // not this tool's object
        say("secure element " + identifier + " restricted " + (restricted ? "1" : "0"));
    }
    void callbackDidStartSession(uint64_t, NFErrorOrNone error) override {
        if (error) {
            say("started with error: " + why(error));
            fail();
        } else {
            say("started");
        }
    }
    void callbackDidDetectField(uint64_t, bool present) override { say(std::string("field ") + (present ? "1" : "0")); }
    void callbackDidDetectTechnology(uint64_t, uint32_t technology, uint32_t mode) override {
        say("technology " + hexNumber(technology) + " mode " + hexNumber(mode));
    }

    // A refusal or a daemon gone: the connection's error, said once.
    void connectionFailed(const kestros::Error& error) {
        {
            std::lock_guard l(m_);
            if (failed_) return;
            failed_ = true;
        }
        complain("the daemon could not be reached, refused this tool or went away: " + error.localizedDescription());
        changed_.notify_all();
    }
    void fail() {
        std::lock_guard l(m_);
        failed_ = true;
        changed_.notify_all();
    }
    bool failed() {
        std::lock_guard l(m_);
        return failed_;
    }
    // Counts an answer in; waitForAnswers waits until `count` came, or a failure, or the time-out.
    void answered() {
        std::lock_guard l(m_);
        ++answers_;
        changed_.notify_all();
    }
    bool waitForAnswers(int count) {
        std::unique_lock l(m_);
        if (!changed_.wait_for(l, timeout_, [&] { return failed_ || answers_ >= count; })) {
            l.unlock();
            complain("no answer from the daemon within the time-out");
            return false;
        }
        return !failed_;
    }

private:
    std::chrono::milliseconds timeout_;
    std::mutex m_;
    std::condition_variable changed_;
    bool failed_ = false;
    int answers_ = 0;
};

q::ObjectConnection::Ptr connect(const std::shared_ptr<Client>& client) {
    auto c = q::ObjectConnection::toService(tapnard::kNFHardwareManagerServiceName);
    if (!c) return c;
    c->setRemoteObjectInterface(NFHardwareManagerInterface::interface());
    c->setExportedInterface(tapnard::NFHardwareManagerCallbacksInterface());
    c->setExportedObject<tapnard::NFHardwareManagerCallbacks>(client);
    std::weak_ptr<Client> weak = client;
    c->setInvalidationHandler([weak] {
        if (auto cl = weak.lock()) cl->connectionFailed(kestros::Error("tapnardctl", 1, "the connection is invalid"));
    });
    c->setInterruptionHandler([weak] {
        if (auto cl = weak.lock()) cl->connectionFailed(kestros::Error("tapnardctl", 2, "the daemon went away"));
    });
    c->resume();
    return c;
}

q::Proxy<NFHardwareManagerInterface> proxy(const q::ObjectConnection::Ptr& c, const std::shared_ptr<Client>& client) {
    return c->remoteObjectProxyWithErrorHandler<NFHardwareManagerInterface>(
        [client](const kestros::Error& e) { client->connectionFailed(e); });
}

int info(const q::ObjectConnection::Ptr& c, const std::shared_ptr<Client>& client) {
    // The three answers, printed in this order whatever order they arrive in; shared with the
    // reply blocks, which may still run after a time-out.
    struct Answers {
        std::mutex m;
        std::string controller, booster;
        std::vector<std::string> elements;
    };
    auto a = std::make_shared<Answers>();
    proxy(c, client).call<&NFHardwareManagerInterface::controllerInfo>(
        [a, client](std::shared_ptr<tapnard::NFHardwareControllerInfo> i, NFErrorOrNone error) {
            std::string line;
            if (!i) {
                line = "controller: none (" + why(error) + ")";
                client->fail();
            } else {
                line = "controller: silicon " + hexNumber(i->siliconVersion()) + " name " +
                       hexNumber(i->siliconName()) + " ROM " + hexNumber(i->ROMVersion()) + " firmware " +
                       hexNumber(i->firmwareVersion()) + " revision " + hexNumber(i->firmwareRevision()) +
                       " middleware " + hexNumber(i->middlewareVersion()) + " antenna " +
                       (i->hasAntenna() ? "1" : "0") + " booster " + (i->hasBooster() ? "1" : "0");
            }
            std::lock_guard l(a->m);
            a->controller = line;
            client->answered();
        });
    proxy(c, client).call<&NFHardwareManagerInterface::boosterInfo>(
        [a, client](std::shared_ptr<tapnard::NFHardwareBoosterInfo> i, NFErrorOrNone error) {
            // A controller without a booster is an answer, not a failure.
            std::string line = i ? "booster: silicon " + hexNumber(i->siliconVersion()) + " static " +
                                       hexBytes(i->staticConfig()) + " dynamic " + hexBytes(i->dynamicConfig())
                                 : "booster: none (" + why(error) + ")";
            std::lock_guard l(a->m);
            a->booster = line;
            client->answered();
        });
    proxy(c, client).call<&NFHardwareManagerInterface::secureElements>(
        [a, client](std::vector<std::shared_ptr<tapnard::NFHardwareSecureElementInfo>> all) {
            std::vector<std::string> lines;
            for (const auto& i : all)
                lines.push_back("secure element " + text(i->identifier()) + ": OS " + hexNumber(i->OSVersion()) +
                                " firmware " + hexNumber(i->firmwareVersion()) + " hardware " +
                                hexNumber(i->hardwareVersion()) + " serial " + text(i->serialNumber()) +
                                " platform " + text(i->platformIdentifier()) + " restricted " +
                                (i->restrictedMode() ? "1" : "0"));
            if (lines.empty()) lines.push_back("secure element: none");
            std::lock_guard l(a->m);
            a->elements = lines;
            client->answered();
        });
    const bool ok = client->waitForAnswers(3);
    std::lock_guard l(a->m);
    for (const auto& line : {a->controller, a->booster})
        if (!line.empty()) say(line);
    for (const auto& line : a->elements) say(line);
    return ok ? 0 : 1;
}

// Until standard input closes or a stop signal comes (blocked in every thread, read here), or the
// connection fails.
void waitForTheEnd(int signals, const std::shared_ptr<Client>& client) {
    char chunk[256];
    bool input = true;
    while (!client->failed()) {
        pollfd fds[2] = {{signals, POLLIN, 0}, {input ? STDIN_FILENO : -1, POLLIN, 0}};
        // A bounded poll, so that a failed connection is seen without input.
        if (poll(fds, 2, 100) < 0 && errno != EINTR) return;
        if (fds[0].revents & POLLIN) return;
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
            if (n <= 0) return;
        }
    }
}

int session(const std::string& kind, int signals, const q::ObjectConnection::Ptr& c,
            const std::shared_ptr<Client>& client) {
    struct Answer {
        std::mutex m;
        std::optional<uint64_t> identifier;
    };
    auto a = std::make_shared<Answer>();
    auto got = [a, kind, client](std::optional<uint64_t> session, NFErrorOrNone error) {
        if (!session) {
            complain("the daemon gave no " + kind + " session: " + why(error));
            client->fail();
        }
        std::lock_guard l(a->m);
        a->identifier = session;
        client->answered();
    };
    if (kind == "field-detect") {
        proxy(c, client).call<&NFHardwareManagerInterface::queueFieldDetectSession>(kCallback, got);
    } else {
        proxy(c, client).call<&NFHardwareManagerInterface::queueContactlessUICCSession>(
            kCallback, [got](std::optional<uint64_t> session, bool idle, NFErrorOrNone error) {
                // A session behind another starts when the controller is free.
                if (session && !idle) say("queued");
                got(session, std::move(error));
            });
    }
    if (!client->waitForAnswers(1)) return 1;
    waitForTheEnd(signals, client);
    if (client->failed()) return 1;
    uint64_t ending;
    {
        std::lock_guard l(a->m);
        ending = *a->identifier;
    }
    proxy(c, client).call<&NFHardwareManagerInterface::endSession>(ending, [client] { client->answered(); });
    if (!client->waitForAnswers(2)) return 1;
    say("ended");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    double timeout = 10;
    while (!args.empty() && args[0].rfind("--", 0) == 0) {
        if (args.size() < 2) {
            std::cerr << kUsage;
            return 2;
        }
        if (args[0] == "--root") {
            setenv("KESTROS_ROOT", args[1].c_str(), 1);
        } else if (args[0] == "--timeout") {
            char* end = nullptr;
            timeout = std::strtod(args[1].c_str(), &end);
            if (end == args[1].c_str() || *end != '\0' || !(timeout > 0) || timeout > 86400) {
                std::cerr << "tapnardctl: --timeout wants a number of seconds above 0, not " << args[1] << "\n"
                          << kUsage;
                return 2;
            }
        } else {
            std::cerr << "tapnardctl: unknown option " << args[0] << "\n" << kUsage;
            return 2;
        }
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() != 1 || (args[0] != "info" && args[0] != "field-detect" && args[0] != "uicc")) {
        if (!args.empty() && args[0] != "info" && args[0] != "field-detect" && args[0] != "uicc")
            std::cerr << "tapnardctl: unknown command " << args[0] << "\n";
        else if (args.size() > 1)
            std::cerr << "tapnardctl: " << args[0] << " takes no arguments\n";
        std::cerr << kUsage;
        return 2;
    }

    // Stop signals are read as events, before any thread starts, so that every thread inherits
    // the block.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    const int signals = signalfd(-1, &stops, SFD_CLOEXEC);
    if (signals < 0) {
        std::perror("tapnardctl: signalfd");
        return 1;
    }

    auto client = std::make_shared<Client>(
        std::chrono::milliseconds(static_cast<int64_t>(timeout * 1000)));
    auto c = connect(client);
    if (!c) {
        complain("the daemon cannot be reached");
        return 1;
    }
    const int status = args[0] == "info" ? info(c, client) : session(args[0], signals, c, client);
    c->setInvalidationHandler(nullptr);
    c->setInterruptionHandler(nullptr);
    c->invalidate();
    close(signals);
    return status;
}
