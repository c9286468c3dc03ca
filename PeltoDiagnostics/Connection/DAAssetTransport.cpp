// The asset manager's downloads over the engine's HTTP stack: one session per asset call with the
// session header and the 10 s request time-out, the server's chain judged against the pins.
#include <map>
#include <memory>

#include "kestros/net/URLSession.h"

#include "PeltoDiagnostics/Connection/DAConnectionUtilites.h"
#include "PeltoDiagnostics/Support/DAAssetManager.h"
#include "PeltoDiagnostics/Support/DALog.h"

namespace diagnostics {

namespace {

class AssetDownloadDelegate final : public kestros::net::URLSessionDelegate {
public:
    AssetDownloadDelegate(std::shared_ptr<DAAssetDownloadEvents> events, unsigned rootOfTrust)
        : events_(std::move(events)), rootOfTrust_(rootOfTrust) {}

    void didReceiveChallenge(kestros::net::URLSession&, kestros::net::URLSessionTask&,
                             const kestros::net::AuthenticationChallenge& challenge,
                             ChallengeCompletion completion) override {
        const auto& space = challenge.protectionSpace;
        if (space.authenticationMethod != kestros::net::kAuthenticationMethodServerTrust) {
            completion(kestros::net::AuthChallengeDisposition::PerformDefaultHandling);
            return;
        }
        // Every root of trust is pinned, the test servers' to their own key.
        if (!DAConnectionUtilites::trustIsValidWithProtectionSpace(&space, rootOfTrust_)) {
            DALog(kDALogError, "Server cert validity check failed!");
            completion(kestros::net::AuthChallengeDisposition::CancelAuthenticationChallenge);
            return;
        }
        completion(kestros::net::AuthChallengeDisposition::UseCredential);
    }

    void didFinishDownloadingToURL(kestros::net::URLSession&, kestros::net::URLSessionTask& task,
                                   const std::filesystem::path& location) override {
        std::map<std::string, std::string> headers;
        if (auto response = task.response())
            for (const auto& [k, v] : response->headers) headers.emplace(k, v);
        events_->didFinishDownloadingToFile(location, headers);
    }

    void didCompleteWithError(kestros::net::URLSession&, kestros::net::URLSessionTask&,
                              const std::optional<kestros::Error>& error) override {
        events_->didCompleteWithError(error ? std::optional<DAError>(DAError::fromError(*error)) : std::nullopt);
    }

    void keep(kestros::net::URLSessionPtr session) { session_ = std::move(session); }

private:
    std::shared_ptr<DAAssetDownloadEvents> events_;
    unsigned rootOfTrust_;
    kestros::net::URLSessionPtr session_;
};

}  // namespace

std::string DAAssetManagerDefaultServerURL() { return DAConnectionUtilites::serverURL().text; }

DAAssetTransport DAAssetManagerDefaultTransport() {
    return [](const DAAssetDownloadRequest& request, std::shared_ptr<DAAssetDownloadEvents> events) {
        auto url = kestros::net::URLRequest::withURL(request.url);
        if (!url) {
            events->didCompleteWithError(DAError::withDescription(kestros::net::kURLErrorDomain,
                                                                  kestros::net::kURLErrorBadURL, "unsupported URL"));
            return;
        }
        auto configuration = kestros::net::URLSessionConfiguration::defaultSessionConfiguration();
        if (request.sessionID) configuration.httpAdditionalHeaders.emplace_back(kDASessionIDHeader, *request.sessionID);
        configuration.timeoutIntervalForRequest = request.timeoutSeconds;
        auto delegate = std::make_shared<AssetDownloadDelegate>(events, request.rootOfTrust);
        auto session = kestros::net::URLSession::create(std::move(configuration), delegate, nullptr);
        auto task = session->downloadTask(std::move(*url));
        if (!task) {
            events->didCompleteWithError(DAError::withDescription(kestros::net::kURLErrorDomain,
                                                                  kestros::net::kURLErrorCancelled, "no session"));
            return;
        }
        // The session holds the delegate and the delegate the session until the download is over.
        // Invalidated at once: the session then lets the delegate go when its one task ends, even
        // when the completion is never delivered (its queue torn down with the block in it), so
        // the pair is freed whatever the delegate hears.
        delegate->keep(session);
        task->resume();
        session->finishTasksAndInvalidate();
    };
}

}  // namespace diagnostics
