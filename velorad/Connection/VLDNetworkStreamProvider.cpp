/*
 * Opens the stream pair to the server and reports the outcome through a completion and a delegate.
 * An open picks host, port and options from the URL, the policy route and the POP setting, creates
 * a stream task, and receives its result on a serial operation queue. Success stores and opens the
 * streams before completing; failure completes with an error. Each new open or close advances the
 * queue's generation, and callbacks carrying an older generation are dropped. The trust anchors
 * path, POP identifier and test switch are process-wide, behind one mutex.
 */
#include "velorad/Connection/VLDNetworkStreamProvider.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <strings.h>

#include "kestros/af/AFLog.h"
#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/net/StreamTask.h"
#include "kestros/vco/VCOClasses.h"
#include "kestros/vco/VCOConstants.h"
#include "velorad/Connection/VLDAceConnectionAnalysisInfo.h"
#include "velorad/Connection/VLDNetworkManager.h"
#include "velorad/Connection/VLDNetworkStreamProviderUtilities.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Session/VLDConnectionType.h"

using kestros::Error;
using kestros::af::AFLog;
using kestros::af::AFLogContext;
namespace net = kestros::net;
namespace vco = kestros::vco;

namespace {

// Codes of the connection's error domain this provider reports.
constexpr int64_t kConnectionNotViable = 3;
constexpr int64_t kNoHost = 10;
// Also reported when a URL that is not https is refused, so this code alone does not prove that
// task creation was tried.
constexpr int64_t kStreamTaskNotCreated = 13;

constexpr const char* kDefaultPOPSourceApplicationIdentifier = "com.quillon.velora.pop";

// Guards the three settings below. The getters copy a value out under the lock, so callers never
// hold a reference into them.
std::mutex gSettingsMutex;
std::string gTrustAnchorsFile;
std::string gPOPIdentifier = kDefaultPOPSourceApplicationIdentifier;
bool gInsecureServersAllowedForTesting = false;

// Registered during static initialization; a singleton reset puts all three settings back to their
// defaults.
const bool gResetRegistered = [] {
    kestros::registerSingletonReset([] {
        std::lock_guard lock(gSettingsMutex);
        gTrustAnchorsFile.clear();
        gPOPIdentifier = kDefaultPOPSourceApplicationIdentifier;
        gInsecureServersAllowedForTesting = false;
    });
    return true;
}();

Error connectionError(int64_t code, std::string description) {
    return Error(VLDVeloraConnectionErrorDomain, code, std::move(description));
}

const char* yesNo(bool b) { return b ? "YES" : "NO"; }

// What the task really applies, then what was asked for that this platform has no means for
// (no false start in the TLS library, only the voice service type marks packets, no kernel
// place for the source application).
std::string describe(const net::StreamTaskOptions& o) {
    // Collects the options that were asked for but have no effect, joined with commas. Used for
    // logging only.
    std::string notApplied;
    auto add = [&](const std::string& what) { notApplied += (notApplied.empty() ? "" : ", ") + what; };
    if (o.tlsFalseStart) add("falseStart");
    // Voice is printed as the applied type. Any other non-zero type is printed as 0 and listed
    // under notApplied instead; type 0 is not listed at all.
    const bool serviceTypeApplied = o.networkServiceType == net::kNetworkServiceTypeVoice;
    if (o.networkServiceType != 0 && !serviceTypeApplied) add(fmt::format("networkServiceType = {}", o.networkServiceType));
    if (!o.sourceApplicationIdentifier.empty()) add("sourceApplicationSecondaryIdentifier = " + o.sourceApplicationIdentifier);
    return fmt::format(
        "{{TCP_NODELAY = {}; fastFallback = {}; multipath = {}; networkServiceType = {}; allowsCellularAccess = YES; "
        "TLS = {}; sessionTickets = {}; allowsTCPStreamTasks = YES; notApplied = ({})}}",
        yesNo(o.noDelay), yesNo(o.fastFallback), yesNo(o.multipath), serviceTypeApplied ? o.networkServiceType : 0,
        yesNo(o.tls), yesNo(o.tls && o.tlsSessionTickets), notApplied);
}

std::string address(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

}  // namespace

// The URL session's delegate queue: runs on the provider's queue, one operation at a time, and
// forgets every operation not yet run when cancelled.
struct VLDNetworkStreamProvider::OperationQueue : std::enable_shared_from_this<OperationQueue> {
    // A serial queue on top of the provider's own, so operations keep their order and do not
    // overlap.
    explicit OperationQueue(const kestros::dispatch::QueuePtr& target)
        : queue(kestros::dispatch::Queue::createSerial("VLDNetworkStreamProvider.opQueue", target)) {}

    void addOperation(std::function<void()> op) {
        // The generation is taken when the operation is queued and compared when it runs. One
        // queued at generation 0 is skipped if a cancel has raised the counter to 1 by then.
        const uint64_t g = generation.load();
        queue->async([self = shared_from_this(), g, op = std::move(op)] {
            if (self->generation.load() == g) op();
        });
    }
    // Affects only operations that have not started; one already running goes on to its end. The
    // counter is atomic because the cancel may come from another thread.
    void cancelAllOperations() { ++generation; }

    kestros::dispatch::QueuePtr queue;
    std::atomic<uint64_t> generation{0};
};

// The provider must be owned by a shared_ptr, since opening a connection calls shared_from_this().
std::shared_ptr<VLDNetworkStreamProvider> VLDNetworkStreamProvider::initWithQueue(kestros::dispatch::QueuePtr queue) {
    return std::shared_ptr<VLDNetworkStreamProvider>(new VLDNetworkStreamProvider(std::move(queue)));
}

// opQueue_ is built from the member queue_, not from the parameter, which has been moved from by
// then. queue_ must therefore be initialized first.
VLDNetworkStreamProvider::VLDNetworkStreamProvider(kestros::dispatch::QueuePtr queue)
    : queue_(std::move(queue)), opQueue_(std::make_shared<OperationQueue>(queue_)) {}

VLDNetworkStreamProvider::~VLDNetworkStreamProvider() {
    if (task_) task_->cancel();
    if (opQueue_) opQueue_->cancelAllOperations();
}

void VLDNetworkStreamProvider::setPolicyRoute(const std::shared_ptr<vco::VCOConnectionPolicyRoute>& route) {
    // Keeps a copy, so later changes to the caller's route do not reach this provider. Null clears
    // the route. The cast relies on copy() returning the same class.
    route_ = route ? std::static_pointer_cast<vco::VCOConnectionPolicyRoute>(route->copy()) : nullptr;
}

void VLDNetworkStreamProvider::setTrustAnchorsFile(const std::string& path) {
    std::lock_guard lock(gSettingsMutex);
    gTrustAnchorsFile = path;
}

std::string VLDNetworkStreamProvider::trustAnchorsFile() {
    // Empty: the stream task trusts the system's anchors and the device root's own.
    std::lock_guard lock(gSettingsMutex);
    return gTrustAnchorsFile;
}

void VLDNetworkStreamProvider::setInsecureServersAllowedForTesting(bool allowed) {
    std::lock_guard lock(gSettingsMutex);
    gInsecureServersAllowedForTesting = allowed;
}

// Needs both the test switch and an internal build: with the switch on, any other build still gets
// false.
bool VLDNetworkStreamProvider::insecureServersAllowed() {
    {
        std::lock_guard lock(gSettingsMutex);
        if (!gInsecureServersAllowedForTesting) return false;
    }
    return kestros::device::isInternalBuild();
}

void VLDNetworkStreamProvider::setPOPSourceApplicationIdentifier(const std::string& identifier) {
    std::lock_guard lock(gSettingsMutex);
    gPOPIdentifier = identifier;
}

std::string VLDNetworkStreamProvider::popSourceApplicationIdentifier() {
    std::lock_guard lock(gSettingsMutex);
    return gPOPIdentifier;
}

std::optional<std::string> VLDNetworkStreamProvider::_getHostnameForPOPWithUrl(
    const std::optional<std::string>& urlHost, const std::optional<std::string>& aceHost) {
    return VLDHostnameForPOP(urlHost, aceHost);
}

// Clears the cancelled state left by close(), so a closed provider can be opened again. With the
// flag still set, the completion would be dropped.
void VLDNetworkStreamProvider::openStreamPairForURL(const std::string& url, const std::optional<std::string>& aceHost,
                                                    StreamPairCompletion completion) {
    url_ = url;
    aceHost_ = aceHost;
    isCanceled_ = false;
    _getConfiguredStreamPair(std::move(completion));
}

void VLDNetworkStreamProvider::_getConfiguredStreamPair(StreamPairCompletion completion) {
    // Numbers this open, so that a later viability change can be matched to the connection it came
    // from.
    ++openCount_;
    // Whatever the open this one replaces still has under way (its connection, an error step
    // queued for its completion) belongs to that open, not to this one's completion.
    if (task_) task_->cancel();
    task_.reset();
    // Raising the generation makes callbacks of the replaced open stale. Its completion, if still
    // pending, is overwritten further down and never called.
    if (opQueue_) opQueue_->cancelAllOperations();
    // close() drops the queue, so an open after a close needs a new one.
    if (!opQueue_) opQueue_ = std::make_shared<OperationQueue>(queue_);
    lastOptions_.reset();
    const auto components = VLDServerURLComponentsFromString(*url_);
    const std::optional<std::string> urlHost = components ? components->host : std::nullopt;

    std::optional<std::string> host;
    // With a resolver and the custom DNS type, the route's host is used and its cname ignored. In
    // every other case the cname is used if there is one. Both fall back to the URL's host.
    if (route_ && route_->resolver() && route_->type() == std::string(vco::VCOConnectionPolicyTypeCUSTOM_DNSValue)) {
        host = route_->host() ? route_->host() : urlHost;
    } else {
        host = route_ && route_->cname() ? route_->cname() : urlHost;
    }
    // Reports an early failure through the queue, so the caller never gets its completion from
    // inside the open call. Each use must be followed by a return, because the completion has been
    // moved away. The operation holds a strong reference, keeping the provider alive until it
    // runs. The delegate is not told on this path.
    auto fail = [&](int64_t code, std::string why) {
        completion_block_ = std::move(completion);
        auto self = shared_from_this();
        opQueue_->addOperation([self, error = connectionError(code, std::move(why))] {
            self->complete(nullptr, nullptr, error);
        });
    };
    if (!host) {
        fail(kNoHost, "no host to connect to");
        return;
    }
    // The scheme is compared without regard to case, so "HTTPS" counts as well.
    const bool https = components && strcasecmp(components->scheme.c_str(), "https") == 0;
    // A port in the URL wins; without one, https gives 443 and anything else 80.
    const uint16_t port = components && components->port ? *components->port : (https ? 443 : 80);
    // Requests and speech would cross the network in clear: only a test server may be reached so.
    if (!https && !insecureServersAllowed()) {
        AFLog(3, AFLogContext::Connection, "Refusing insecure ace server: {}", *url_);
        fail(kStreamTaskNotCreated, "the server URL is not https: " + *url_);
        return;
    }
    // The POP host is made from the URL's own host, whatever host the route chose.
    if (connectByPOPEnabled_) host = _getHostnameForPOPWithUrl(urlHost, aceHost_);

    AFLog(6, AFLogContext::Connection, "Connecting to {} (resolved host = {}, port = {}, secure = {}, WWAN preferred {})",
          *url_, host.value_or("(null)"), port, yesNo(https), yesNo(prefersWWAN_));

    net::StreamTaskOptions options;
    options.networkServiceType = net::kNetworkServiceTypeVoice;
    options.noDelay = true;
    options.fastFallback = true;
    // When cellular is preferred, multipath keeps the default of the options. Otherwise it is on
    // unless the route carries an mptcp property, whose value then decides.
    if (!prefersWWAN_) options.multipath = route_ && route_->hasProperty("mptcp") ? route_->mptcp() : true;
    // POP turns TLS off for this stream even for an https URL. The scheme check above has already
    // run, so a POP connection needs https or the insecure allowance too.
    const bool tls = https && !connectByPOPEnabled_;
    if (tls) {
        options.tls = true;
        options.tlsFalseStart = true;
        options.tlsSessionTickets = true;
        options.verifyPeer = true;
        options.trustAnchorsFile = trustAnchorsFile();
    } else if (!connectByPOPEnabled_) {
        AFLog(4, AFLogContext::Connection, "Connecting to insecure ace server: {}", *url_);
    } else {
        AFLog(6, AFLogContext::Connection, "Did not enable TLS. Using POP Connection method.");
        options.sourceApplicationIdentifier = popSourceApplicationIdentifier();
    }
    AFLog(7, AFLogContext::Connection, "stream properties {}", describe(options));

    // The host can be none by now if no POP host could be formed; that takes the same failure path
    // as a task that was not created.
    auto task = host ? net::StreamTask::create(*host, port, options) : nullptr;
    if (!task) {
        AFLog(4, AFLogContext::Connection, "Failed to create task for host:{}", host.value_or("(null)"));
        fail(kStreamTaskNotCreated, "no stream task for host " + host.value_or("(null)"));
        return;
    }
    resolvedHost_ = host;
    // Cleared at the start of every open and set only once a task exists, so an open that fails
    // early leaves it empty.
    lastOptions_ = std::make_shared<const net::StreamTaskOptions>(options);
    AFLog(6, AFLogContext::Connection, "self {}, task: {} host:{}", address(this), task->description(), *host);
    completion_block_ = std::move(completion);
    task_ = task;
    // Weak, so a connection still under way does not keep the provider alive.
    std::weak_ptr<VLDNetworkStreamProvider> weak = shared_from_this();
    // Held strongly by the callback, so the generation can still be read after the provider has
    // dropped its queue in close() or gone away.
    auto opQueue = opQueue_;
    auto done = [weak, opQueue, g = opQueue->generation.load()](kestros::Result<net::StreamPair> result) {
        auto self = weak.lock();
        if (!self || opQueue->generation.load() != g) {
            // A connection that arrives too late has no owner, so its streams are closed here and
            // not left open.
            if (result.ok()) {
                result->input->close();
                result->output->close();
            }
            return;
        }
        if (result.ok()) {
            // This normally hands the completion its streams, so the call after it finds no
            // completion and merely drops the task. On failure the completion is still pending,
            // and the second call delivers the error.
            self->streamTaskDidBecomeInputStreamOutputStream(result->input, result->output);
            // The session finishes its only task and goes.
            self->sessionDidBecomeInvalidWithError(std::nullopt);
        } else {
            self->sessionDidBecomeInvalidWithError(result.error());
        }
    };
    // A connector, when set, replaces the real capture but gets the same queue and callback, so
    // the handling of results is identical.
    if (connector_) {
        connector_(task, opQueue->queue, std::move(done));
    } else {
        task->captureStreams(opQueue->queue, std::move(done));
    }
}

void VLDNetworkStreamProvider::complete(std::shared_ptr<net::InputStream> input,
                                        std::shared_ptr<net::OutputStream> output, std::optional<Error> error) {
    // The completion is taken out before it is called, so it runs at most once and may itself
    // start another open. The explicit null is needed because a moved-from std::function has an
    // unspecified value.
    auto completion = std::move(completion_block_);
    completion_block_ = nullptr;
    if (completion && !isCanceled_) completion(std::move(input), std::move(output), std::move(error));
}

void VLDNetworkStreamProvider::streamTaskDidBecomeInputStreamOutputStream(std::shared_ptr<net::InputStream> input,
                                                                          std::shared_ptr<net::OutputStream> output) {
    AFLog(6, AFLogContext::Connection, "Connection became InputStreamOutputStream");
    std::weak_ptr<VLDNetworkStreamProvider> weak = shared_from_this();
    auto opQueue = opQueue_;
    const uint64_t open = openCount_;
    // Installed before the streams are opened, so an early change is not missed. The captured
    // generation silences it after a close or a new open.
    output->setViabilityObserver(opQueue->queue, [weak, opQueue, open, g = opQueue->generation.load()](bool viable) {
        if (opQueue->generation.load() != g) return;
        if (auto self = weak.lock()) self->viabilityChanged(viable, open);
    });
    // Stored before the completion runs, so the completion can already ask for the connection type
    // or analysis info.
    inputStream_ = input;
    outputStream_ = output;
    // A type worked out for an earlier connection of this provider is not this one's.
    connectionType_.reset();
    input->open();
    output->open();
    complete(input, output, std::nullopt);
}

void VLDNetworkStreamProvider::viabilityChanged(bool viable, uint64_t open) {
    AFLog(6, AFLogContext::Connection, "Connection viability changed {}", viable ? 1 : 0);
    // At most one report per open: if open 2 goes unviable, recovers and goes unviable again, the
    // delegate hears of it once. A later open can report again.
    if (viable || isCanceled_ || viabilityReportedForOpen_ == open) return;
    // Marked before the delegate is called, so a nested call for the same open cannot report
    // twice.
    viabilityReportedForOpen_ = open;
    if (auto delegate = delegate_.lock()) {
        delegate->streamProvider(this, connectionError(kConnectionNotViable, "the connection is no longer viable"));
    }
}

void VLDNetworkStreamProvider::sessionDidBecomeInvalidWithError(const std::optional<Error>& error) {
    AFLog(6, AFLogContext::Connection, "NSURLSession became Invalid");
    task_.reset();
    // Nothing is left to do when complete() has already taken the completion, as after a
    // successful capture.
    if (!completion_block_) return;
    auto completion = std::move(completion_block_);
    completion_block_ = nullptr;
    if (isCanceled_) return;
    completion(inputStream_, outputStream_, error);
    // The delegate hears of the error only when no full pair is stored, and only after the
    // completion has had it.
    if (inputStream_ && outputStream_) return;
    if (error) {
        if (auto delegate = delegate_.lock()) delegate->streamProvider(this, *error);
    }
}

std::shared_ptr<VLDConnectionType> VLDNetworkStreamProvider::connectionType() {
    // Not cached, so a call made before the connection exists does not fix the answer at unknown.
    if (!outputStream_) return VLDConnectionType::initWithTechnology(VLDConnectionType::kUnknown);
    if (connectionType_) return connectionType_;
    std::shared_ptr<VLDConnectionType> type;
    // Multipath is decided first, and on that branch the interface name and index are not looked
    // up.
    if (outputStream_->isMultipath()) {
        type = VLDConnectionType::initWithTechnology(VLDConnectionType::kMPTCP);
        AFLog(6, AFLogContext::Connection, "Connection is MPTCP {}", type->description());
    } else if (auto name = outputStream_->interfaceName()) {
        AFLog(6, AFLogContext::Connection, "Interface name is {}.", *name);
        // Kept as a side effect: the name feeds the Wi-Fi check below and the index goes into the
        // analysis info.
        interfaceName_ = name;
        interfaceIndex_ = static_cast<int32_t>(outputStream_->interfaceIndex());
    } else {
        AFLog(6, AFLogContext::Connection, "No interface name found.");
        // POP is reported only when the stream has no interface name; with a name, the type comes
        // from the interface even if POP is enabled.
        if (connectByPOPEnabled_) {
            AFLog(6, AFLogContext::Connection, "Possible POP connection.");
            type = VLDConnectionType::initWithTechnology(VLDConnectionType::kPOP);
        }
    }
    // Reached with no type yet: the stream's cellular flag or the interface's media decides.
    if (!type) type = VLDNetworkManager::connectionTypeForStream(*outputStream_, interfaceName_);
    connectionType_ = type;
    return type;
}

std::shared_ptr<VLDAceConnectionAnalysisInfo> VLDNetworkStreamProvider::analysisInfo() {
    // The type first: working it out learns the interface index.
    auto type = connectionType();
    return std::make_shared<VLDAceConnectionAnalysisInfo>(url_, interfaceIndex_, int64_t{0}, prefersWWAN_,
                                                          std::move(type));
}

void VLDNetworkStreamProvider::getRemoteMetrics(RemoteMetricsCompletion completion) {
    // Answers at once, on the caller's thread, with no metrics.
    if (completion) completion(nullptr);
}

void VLDNetworkStreamProvider::close() {
    AFLog(6, AFLogContext::Connection, "{}", __func__);
    // Closed explicitly because the completion's receiver may still hold the pair; releasing these
    // references alone would not end the connection.
    if (inputStream_) inputStream_->close();
    if (outputStream_) outputStream_->close();
    inputStream_.reset();
    outputStream_.reset();
    if (task_) task_->cancel();
    task_.reset();
    // Must come before the queue is dropped: pending callbacks hold the same queue object and see
    // the raised generation there.
    if (opQueue_) opQueue_->cancelAllOperations();
    opQueue_.reset();
    // Dropped without being called, so a caller that closes during an open gets no answer.
    completion_block_ = nullptr;
    interfaceIndex_ = 0;
    interfaceName_.reset();
    resolvedHost_.reset();
    url_.reset();
    aceHost_.reset();
    // Stays set until the next open. The cached connection type is not cleared here, but without
    // an output stream connectionType() answers unknown before looking at it.
    isCanceled_ = true;
}
