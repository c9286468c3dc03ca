// veloradctl: a small client of the assistant daemon, for people and the walk-through.
//
//   veloradctl [--root DIR] [--timeout SECONDS] ask TEXT
//       starts a text request as an app would, prints what the daemon tells its client, one line
//       each ("command CLASS", "retrying after: ERROR", "recognized", "dismissed"), and ends with
//       "finished" or "failed: ERROR".
//
// It needs the client entitlement, so it runs as the root's installed copy.
// Exit status: 0 the request finished, 1 it failed, timed out or the daemon went away, 2 bad usage.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/af/AFRequestInfo.h"
#include "kestros/af/AFServiceValues.h"
#include "kestros/af/AFServices.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"

namespace {

namespace af = kestros::af;
namespace q = kestros::qpc;

constexpr const char* kUsage = "usage: veloradctl [--root DIR] [--timeout SECONDS] ask TEXT\n";

// Whatever the daemon's client is told, as lines on standard output; the end of the request once.
class Client : public af::AFClientServiceDelegate {
public:
    void say(const std::string& line) {
        std::lock_guard l(mutex_);
        std::cout << line << std::endl;
    }
    void end(std::string line, bool ok) {
        std::lock_guard l(mutex_);
        if (outcome_) return;
        std::cout << line << std::endl;
        outcome_ = ok;
        changed_.notify_all();
    }
    // The outcome, or nullopt when nothing ended the request in time.
    std::optional<bool> wait(std::chrono::duration<double> limit) {
        std::unique_lock l(mutex_);
        changed_.wait_for(l, limit, [&] { return outcome_.has_value(); });
        return outcome_;
    }

    void requestDidFinish() override { end("finished", true); }
    void requestDidFailWithError(af::AFPlist error, std::string) override { end("failed: " + describe(error), false); }
    void aceConnectionWillRetryOnError(af::AFPlist error) override { say("retrying after: " + describe(error)); }
    void requestDidReceiveCommand(af::AFPlist command, std::function<void(af::AFPlist)> reply) override {
        const auto name = command.isDictionary() ? command.getString("class") : std::nullopt;
        say("command " + name.value_or("(no class)"));
        // This client carries out nothing itself.
        reply(af::AFPlist());
    }
    void requestRequestedDismissAssistant() override { say("dismissed"); }
    void speechRecognized(af::AFPlist) override { say("recognized"); }
    void requestRequestedOpenApplicationWithBundleID(std::string bundle, std::string, std::function<void(bool)> reply) override {
        say("open application " + bundle + " (not opened)");
        reply(false);
    }
    void requestRequestedOpenURL(std::string url, std::function<void(bool)> reply) override {
        say("open " + url + " (not opened)");
        reply(false);
    }

private:
    static std::string describe(const af::AFPlist& value) {
        auto error = af::AFErrorFromPlist(value);
        if (!error) return "an error the daemon sent unreadably (" + error.error().description() + ")";
        if (!*error) return "no error given";
        return (*error)->description();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<bool> outcome_;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    double timeout = 60;
    while (!args.empty() && args[0].rfind("--", 0) == 0) {
        if (args.size() < 2) {
            std::cerr << kUsage;
            return 2;
        }
        if (args[0] == "--root") {
            ::setenv("KESTROS_ROOT", args[1].c_str(), 1);
        } else if (args[0] == "--timeout") {
            char* end = nullptr;
            timeout = std::strtod(args[1].c_str(), &end);
            if (!end || *end || !std::isfinite(timeout) || timeout <= 0 || timeout > 86400) {
                std::cerr << "veloradctl: --timeout needs a number of seconds above 0\n" << kUsage;
                return 2;
            }
        } else {
            std::cerr << kUsage;
            return 2;
        }
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() != 2 || args[0] != "ask" || args[1].empty()) {
        std::cerr << kUsage;
        return 2;
    }

    auto client = std::make_shared<Client>();
    auto connection = q::ObjectConnection::toService(af::kAssistantClientServiceName);
    connection->setRemoteObjectInterface(af::AFClientServiceQPCInterface());
    connection->setExportedInterface(af::AFClientServiceDelegateQPCInterface());
    connection->setExportedObject<af::AFClientServiceDelegate>(client);
    // The daemon cuts off a client without the entitlement; its log says so.
    connection->setInvalidationHandler([client] {
        client->end("failed: the assistant daemon closed the connection before the request ended", false);
    });
    connection->setInterruptionHandler([client] {
        client->end("failed: the assistant daemon went away before the request ended", false);
    });
    connection->resume();

    af::AFRequestInfo info;
    info.text = args[1];
    connection->remoteObjectProxy<af::AFClientService>().call<&af::AFClientService::startRequestWithInfo>(
        af::AFRequestInfoToPlist(info));

    const auto outcome = client->wait(std::chrono::duration<double>(timeout));
    if (!outcome) client->end("failed: the request did not end within " + std::to_string(std::lround(timeout)) + " s", false);
    // The outcome is in, so the end of the connection that follows is not reported.
    connection->invalidate();
    return outcome.value_or(false) ? 0 : 1;
}
