/*
 * Runs one IKE tunnel to an ePDG for a TechDataContext: it builds the session's configuration,
 * starts the session and puts the assigned addresses on a virtual interface. The context drives it
 * through the closures of transport() and gets its answers through context_'s report calls.
 * activate() leads through getSettings, startIPSecConnection and startSession; onNotification then
 * gathers four conditions, and completeActivation ends the way up. status_, requested_ and
 * connectedFamilies_ (bit 1 for IPv4, bit 2 for IPv6) tie the steps together. A failing step calls
 * invalidateSession first and one of the report methods after it. Queued blocks and session
 * callbacks run on queue_ and test alive_ before they touch the object.
 */
#include "QRM/Modules/Data/IWLANDataContext.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <random>

#include "QRM/Modules/Data/DataSettings.h"
#include "QRM/Modules/Data/TechSettings.h"
#include "QRM/Modules/Data/WiFiDataEvents.h"
#include "QRM/Modules/Data/WiFiDataPath.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "kestros/kx/Epdg.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/time/Clock.h"

// The daemon's error names (its header's enumerators clash with the collocation's results).
const char* QRMErrorString(uint32_t code);

using kestros::plist::Value;
namespace plist = kestros::plist;

namespace {

// Bits of conditions_. onlineWithConfigInfo sets the first, the Connected status sets the second
// for the IKE session and the third for its child, and the child's traffic selectors set the
// fourth. They may arrive in any order; only 1 + 2 + 4 + 8 = 15 lets checkConnectedConditions go
// on.
constexpr uint32_t kConditionConfig = 1;
constexpr uint32_t kConditionIkeUp = 2;
constexpr uint32_t kConditionChildUp = 4;
constexpr uint32_t kConditionSelectors = 8;
// Longest wait for ipv6ServiceUp. When it runs out the activation completes with the address
// already held; it does not fail.
constexpr uint32_t kIPv6ConfigWaitMs = 10000;
constexpr uint32_t kAllConditions = kConditionConfig | kConditionIkeUp | kConditionChildUp | kConditionSelectors;
constexpr int32_t kImsPrefUnavailableError = 79;
// The two enumerators are bit positions and need the shift, while kDataConnectionMaskInternet is
// used below as a ready mask. The result is tested against getConnectionMask(true).
constexpr uint32_t kImsMask = (1u << kDataConnectionIM) | (1u << kDataConnectionEm);

// Reasserting is the state during a MOBIKE move. The addresses and policies are still in place
// then, so a loss in that state takes the same path as one from Connected.
bool isConnectedLike(int32_t s) {
    return s == kKXIPSecNotifyIKEStatusConnected || s == kKXIPSecNotifyIKEStatusReasserting;
}

// Gives -1 for data that is no dictionary or has no integer "ReasonCode". That differs from 0,
// which is a named reason in getKXReasonName and means "no error recorded" where lastError_ is
// tested.
int32_t readReasonCode(const Value& data) {
    if (data.isDictionary()) {
        if (auto r = data.getInt("ReasonCode")) return static_cast<int32_t>(*r);
    }
    return -1;
}

// out must have room for 4 bytes with AF_INET and for 16 with AF_INET6. inet_pton answers 0 for
// malformed text and -1 for an unknown family, so only 1 counts as success.
bool parse(const std::string& text, int family, unsigned char* out) {
    return !text.empty() && inet_pton(family, text.c_str(), out) == 1;
}

// INET6_ADDRSTRLEN covers the longest text of either family with its terminator. A failed
// conversion gives an empty string.
std::string render(int family, const unsigned char* bytes) {
    char buf[INET6_ADDRSTRLEN] = {};
    return inet_ntop(family, bytes, buf, sizeof buf) ? std::string(buf) : std::string();
}

// Leading one-bits of a netmask text (either family), capped at the family's width.
int prefixOf(const std::string& mask, bool v6) {
    unsigned char b[16] = {};
    // A mask that cannot be read counts as 64 for IPv6 and 32 for IPv4. For IPv6 this means that
    // onlineWithConfigInfo still finds room for a fresh interface identifier.
    if (!parse(mask, v6 ? AF_INET6 : AF_INET, b)) return v6 ? 64 : 32;
    int n = 0;
    for (int i = 0; i < (v6 ? 16 : 4); ++i) {
        // Counting ends at the first byte that is not all ones, so later stray bits are ignored.
        // The IPv4 mask bytes 255, 255, 240, 0 give 8 + 8 + 4 = 20.
        int ones = std::countl_one(static_cast<unsigned char>(b[i]));
        n += ones;
        if (ones < 8) break;
    }
    return n;
}

// The reverse of prefixOf for IPv6. With prefix 60 the first seven bytes get 8 bits each and
// become 0xFF; byte 7 gets 60 - 56 = 4 bits, and 0xFF00 >> 4 = 0x0FF0 is cut to 0xF0; the clamp
// holds the remaining bytes at 0 bits, hence 0x00.
std::string v6MaskText(int prefix) {
    unsigned char b[16] = {};
    for (int i = 0; i < 16; ++i) {
        int bits = std::clamp(prefix - i * 8, 0, 8);
        b[i] = static_cast<unsigned char>(0xFF00u >> bits);
    }
    return render(AF_INET6, b);
}

const char* familyName(uint32_t mask) { return getDataProtocolFamilyName(static_cast<int32_t>(mask)); }

}  // namespace

// The shared vocabulary names the status codes the tunnel reports.
std::string getIWLANStatusName(int32_t code) { return getIPsecIKEAppStatusName(code); }

// Names the reason codes that come with a notification or a failed MOBIKE attempt. Unlisted codes
// keep their number in the text, so the -1 of readReasonCode becomes "Unknown KXIPStatus(-1)".
std::string getKXReasonName(int32_t code) {
    switch (code) {
        case 0: return "kKXIPSecNotifyIKEStatusReasonUnknown";
        case 1: return "kKXIPSecNotifyIKEStatusReasonInternalError";
        case 2: return "kKXIPSecNotifyIKEStatusReasonCouldNotSend";
        case 3: return "kKXIPSecNotifyIKEStatusReasonInvalidArgs";
        case 1000: return "kKXIPSecNotifyIKEStatusReasonUserRequested";
        case 1001: return "kKXIPSecNotifyIKEStatusReasonPeerRequested";
        case 2000: return "kKXIPSecNotifyIKEStatusReasonServerDidNotRespond";
        case 2001: return "kKXIPSecNotifyIKEStatusReasonServerStoppedResponding";
        case 2010: return "kKXIPSecNotifyIKEStatusReasonServerRejectedSyntax";
        case 2011: return "kKXIPSecNotifyIKEStatusReasonServerRejectedProposal";
        case 2012: return "kKXIPSecNotifyIKEStatusReasonServerRejectedSPI";
        case 2013: return "kKXIPSecNotifyIKEStatusReasonServerRejectedTS";
        case 2014: return "kKXIPSecNotifyIKEStatusReasonServerRejectedAuth";
        case 2015: return "kKXIPSecNotifyIKEStatusReasonServerRejectedAddress";
        case 2016: return "kKXIPSecNotifyIKEStatusReasonServerRedirect";
        case 2100: return "kKXIPSecNotifyIKEStatusReasonReceivedInvalidSyntax";
        case 2101: return "kKXIPSecNotifyIKEStatusReasonReceivedInvalidProposal";
        case 2102: return "kKXIPSecNotifyIKEStatusReasonReceivedInvalidSPI";
        case 2103: return "kKXIPSecNotifyIKEStatusReasonReceivedInvalidTS";
        case 2110: return "kKXIPSecNotifyIKEStatusReasonAuthFailedPSK";
        case 2111: return "kKXIPSecNotifyIKEStatusReasonAuthFailedCert";
        case 2112: return "kKXIPSecNotifyIKEStatusReasonAuthFailedEAP";
        case 3000: return "kKXIPSecNotifyIKEStatusReasonInternalIKESessionMissing";
        case 3001: return "kKXIPSecNotifyIKEStatusReasonInternalIKESocketFailure";
        case 3002: return "kKXIPSecNotifyIKEStatusReasonInternalIKELocalAddressMissing";
        case 3003: return "kKXIPSecNotifyIKEStatusReasonInternalIKERemoteAddressMissing";
        case 3004: return "kKXIPSecNotifyIKEStatusReasonInternalIKERemotePortMissing";
        case 3005: return "kKXIPSecNotifyIKEStatusReasonInternalPacketCreateFailed";
        case 3006: return "kKXIPSecNotifyIKEStatusReasonInternalPacketProcessingFailed";
        case 3007: return "kKXIPSecNotifyIKEStatusReasonInternalSAMigrationFailed";
        default: return "Unknown KXIPStatus(" + std::to_string(code) + ")";
    }
}

// alive_ is a token of which only the lifetime matters; its value is not read. Closures hold it
// weakly and take an expired token to mean that the object is gone.
IWLANDataContext::IWLANDataContext(TechDataContext& context, TechDataDriverInterface& driver,
                                   kestros::dispatch::QueuePtr queue)
    : context_(context), driver_(driver), queue_(std::move(queue)), alive_(std::make_shared<bool>(true)) {}

// The token goes first, so that blocks already queued find it expired. Testing the token is not a
// lock: destruction must not overlap with a block running on queue_. Unregistering leaves the
// collocation without a pointer to a dead observer.
IWLANDataContext::~IWLANDataContext() {
    alive_.reset();
    if (session_) KXIPSecIKEInvalidateSession(session_);
    removeChildSAPolicies();
    if (collocation_) collocation_->unregisterObserver(this);
}

// Looks the collocation up by pdp id on first need and registers this object once. While there is
// none the answer is null and the next call tries again, so callers test the pointer. Code that
// reads collocation_ directly does not start a lookup.
DataCollocationCommon* IWLANDataContext::collocation() {
    if (!collocation_) {
        collocation_ = getDataCollocation(getPdpId());
        if (collocation_) collocation_->registerObserver(this);
    }
    return collocation_.get();
}

// The old collocation must lose its observer before the pointer is replaced, since nothing could
// unregister it afterwards. Passing null leaves none set, and the next collocation() call looks
// one up again.
void IWLANDataContext::useCollocation(std::shared_ptr<DataCollocationCommon> collocation) {
    if (collocation_) collocation_->unregisterObserver(this);
    collocation_ = std::move(collocation);
    if (collocation_) collocation_->registerObserver(this);
}

fku::StaticLogger IWLANDataContext::logger(const char* op) const {
    return makeStaticLogger("DATA:TechContext:" + std::to_string(getPdpId()) + ":" + op);
}

// Each closure tests the token before it uses this, because the context may hold the closures
// longer than the object lives. With the token expired, tearDown still reports the context
// deactivated, check gives kErrorNoDataPath, the yes-or-no closures give false and the others do
// nothing or give the default transport.
TechDataContext::Transport IWLANDataContext::transport() {
    std::weak_ptr<bool> alive = alive_;
    TechDataContext::Transport t;
    t.bringUp = [this, alive](TechDataContext&, int32_t family) {
        if (alive.expired()) return;
        // The result can be ignored here: without an interface startIPSecConnection refuses, and
        // the failure takes its normal path.
        startUsing();
        // A refusal that reported nothing still answers the context, which waits for one.
        const bool started = activate(family, "Telvane", context_.isHandoverActivation());
        // These tests keep the context from being answered twice. failurePending_ means that
        // activate() has queued its own report, a status other than Invalid means that a session
        // still exists or is being worked on, and a context no longer activating has had its
        // answer.
        if (!started && !failurePending_ && status_ == kKXIPSecNotifyIKEStatusInvalid &&
            context_.getDataContextState() == kDataContextStateActivating) {
            context_.reportActivateFailed(lastError_ ? lastError_ : kDataErrorNoSettings);
        }
    };
    t.tearDown = [this, alive](TechDataContext& context) {
        if (alive.expired()) {
            context.reportDeactivated();
            return;
        }
        // deactivateDataContext sets the reason just before it calls into the context, and it is
        // consumed here once. A tear-down that the context starts by itself finds none and counts
        // as one by the data settings.
        const DataContextDeactivateReason reason = teardownReason_.value_or(kDataContextDeactivateDataSettings);
        teardownReason_.reset();
        // Nothing of ours is up: the context still waits for its answer.
        if (!deactivate(kDataProtocolFamilyIPv4v6, reason)) {
            std::weak_ptr<bool> a = alive;
            queue_->async([this, a] {
                if (!a.expired()) reportDeactivated();
            });
        }
    };
    t.check = [this, alive](const TechDataContext&, const DataSettings* settings) -> int32_t {
        return alive.expired() ? TechDataContext::kErrorNoDataPath : canActivate(settings);
    };
    t.suspend = [this, alive] {
        if (!alive.expired()) suspendDataContext();
    };
    t.resume = [this, alive] {
        if (!alive.expired()) resumeDataContext();
    };
    t.handoverPended = [this, alive] { return !alive.expired() && shouldHandoverBePended(); };
    t.transportType = [this, alive] { return alive.expired() ? kDataContextTech : transportType_; };
    t.mobikePossible = [this, alive](DataContextType target, bool& needed) {
        needed = false;
        if (alive.expired()) return false;
        // Already there: possible, nothing to move.
        if (target == transportType_) return session_ != nullptr && status_ == kKXIPSecNotifyIKEStatusConnected;
        // The one-argument overload is true only for a move that is both possible and needed, so
        // here needed and the return value are equal. Only the case above, where the tunnel is
        // already on the target, can answer true with needed false.
        needed = isMOBIKEPossibleTo(target);
        return needed;
    };
    t.protocolAvailable = [this, alive](const std::string& requester) {
        if (alive.expired()) return;
        if (DataCollocationCommon* c = collocation()) c->setProtocolAvailable(requester);
    };
    t.assertionUpdate = [this, alive](bool tearDownNow) {
        if (alive.expired()) return;
        if (DataCollocationCommon* c = collocation()) c->dataCollocationAssertionUpdate(tearDownNow, true);
    };
    t.mobike = [this, alive](DataContextType target, const std::string& reason) {
        return !alive.expired() && mOBIKEHandoverTo(target, reason);
    };
    return t;
}

// The one place where status_ changes. The interface is released when the status is Invalid and
// nobody uses it; stopUsing makes the same test from the other side, so whichever of the two
// happens last releases it.
void IWLANDataContext::setStatus(int32_t status) {
    logger("setStatus").logf(fku::level::kInfo, "from %s to %s", KXIPSecNotifyIKEStatusName(status_),
                             KXIPSecNotifyIKEStatusName(status));
    status_ = status;
    if (status == kKXIPSecNotifyIKEStatusInvalid && !inUse_) releaseInterface();
}

// May be called repeatedly. inUse_ is set only once the interface exists, so a failed creation is
// tried again by the next call. The collocation is looked up first so that this object is
// registered as its observer.
bool IWLANDataContext::startUsing() {
    collocation();
    if (inUse_) return true;
    if (!createInterface()) return false;
    inUse_ = true;
    return true;
}

void IWLANDataContext::stopUsing() {
    inUse_ = false;
    if (status_ == kKXIPSecNotifyIKEStatusInvalid) releaseInterface();
}

// An existing interface is kept, which lets a new session reuse it under the same name. A failed
// MTU setting is logged and does not count as a failure to create.
bool IWLANDataContext::createInterface() {
    fku::StaticLogger log = logger("createIPSecInterface");
    if (interface_) {
        log.log(fku::level::kInfo, "Already created");
        return true;
    }
    interface_ = KXVirtualInterfaceCreate(2, 0, 0);
    if (!interface_) {
        log.log(fku::level::kInfo, "KXVirtualInterfaceCreate failed");
        return false;
    }
    if (!KXVirtualInterfaceSetMTU(interface_, getIPSecMTU())) log.log(fku::level::kInfo, "KXVirtualInterfaceSetMTU failed");
    interfaceName_ = KXVirtualInterfaceCopyName(interface_);
    log.logf(fku::level::kInfo, "IPSec virtual interface %s created", interfaceName_.c_str());
    return true;
}

void IWLANDataContext::releaseInterface() {
    if (!interface_) return;
    logger("releaseIPSecInterface").logf(fku::level::kInfo, "IPSec virtual interface %s released", interfaceName_.c_str());
    interface_.reset();
    interfaceName_.clear();
}

// False without settings. The answer decides about the output traffic class, the proxy event and
// the low-power handling.
bool IWLANDataContext::servesIMS() const {
    auto s = settings();
    return s && (s->getConnectionMask(true) & kImsMask) != 0;
}

// Zero means that a tunnel may start now; otherwise the code of the first failing test is
// returned, so the order of the tests decides which code the caller sees. s may be null: the tests
// on the settings are then skipped and Wi-Fi must be available.
int32_t IWLANDataContext::canActivate(const DataSettings* s) const {
    fku::StaticLogger log = logger("canActivate");
    // Without an ePDG there is no Wi-Fi data path on this device at all.
    if (!kestros::kx::Epdg::shared().isConfigured()) return TechDataContext::kErrorNoDataPath;
    if (s && (s->getConnectionMask(true) & kImsMask) && driver_.getServiceMask() == 0) return kImsPrefUnavailableError;
    // Missing SIM data only matters if the IKE identity is built from it. The identifier comes
    // from the merged settings or, failing that, from the default plist. One that contains neither
    // "$imsi" nor "$impi_user" passes even though the SIM is not ready.
    if (!driver_.isSimReady() || !driver_.hasImpiUser()) {
        std::optional<std::string> local;
        if (auto t = copyTechSettings()) {
            if (auto ike = t->getDictionary("IKE")) local = ike->getString("LocalIdentifier");
        }
        if (!local) {
            if (auto d = loadDefaultTechPlist("default_tech")) {
                if (auto ike = d->getDictionary("IKE")) local = ike->getString("LocalIdentifier");
            }
        }
        if (!local) {
            log.log(fku::level::kInfo, "Cannot find LocalIdentifier.\n");
            return -8;
        }
        // The replacement serves as a test: its result tells whether the identifier uses the
        // placeholder, and the altered copy is thrown away. probe is loaded again before the
        // second test so that the first cannot influence it.
        std::string probe = *local;
        if (!driver_.isSimReady() && replaceInString(probe, "$imsi", [] { return std::optional<std::string>(""); })) {
            log.log(fku::level::kInfo, "IMSI is not ready yet");
            return -1;
        }
        probe = *local;
        if (!driver_.hasImpiUser() && replaceInString(probe, "$impi_user", [] { return std::optional<std::string>(""); })) {
            log.log(fku::level::kInfo, "IMPI is not ready yet");
            return -1;
        }
    }
    // The link the settings prefer: cellular needs the cellular Internet connection and the
    // user's and carrier's leave; anything else runs over Wi-Fi.
    bool forced = false;
    if (s && s->getPreferredLinkType(forced) == kDataContextBB) {
        // A context that carries the Internet connection itself is not tunnelled over cellular.
        // isMOBIKEPossibleTo applies the same rule to moves.
        if (s->getConnectionMask(true) & kDataConnectionMaskInternet) return -1;
        if (!driver_.isIWLanOverCellularAllowed()) return -1;
        if (driver_.getCellularInterfaceName().empty()) return -1;
    } else if (!wifiAvailable_) {
        return -5;
    }
    // The roaming rule concerns only contexts with an IM or Em connection; others may start in any
    // country.
    if (s && (s->getConnectionMask(true) & kImsMask) && !driver_.isInHomeCountry()) {
        if (!isWifiCallingAllowedInRoaming()) return -2;
    }
    return 0;
}

// True means that the tunnel is up for a requested family or on its way. On false the report may
// already be made (no settings), be queued (the start failed) or be absent (the families were
// refused, the tunnel is disconnecting); bringUp closes that last gap for a context that still
// waits.
bool IWLANDataContext::activate(int32_t family, const std::string& reason, bool handover) {
    fku::StaticLogger log = logger("activateDataContext");
    // Only the IPv4 bit (1) and the IPv6 bit (2) are kept. A value with neither leaves need4 and
    // need6 false and is widened to both below, which means that whatever family comes up will do.
    uint32_t mask = static_cast<uint32_t>(family) & 3u;
    log.logf(fku::level::kInfo, "%sfor %s", handover ? "handOver " : "", familyName(mask));
    bool need4 = mask & 1u, need6 = mask & 2u;
    if (need4) log.log(fku::level::kInfo, "Setting v4Required to true");
    if (need6) log.log(fku::level::kInfo, "Setting v6Required to true");
    if (mask == 0) mask = kDataProtocolFamilyIPv4v6;
    // The settings narrow the families to what their APN allows here (Any: its default families).
    if (auto s = settings()) {
        int32_t validated = static_cast<int32_t>(mask);
        if (!s->validateIPFamily(validated, need4, need6, 14, true)) {
            log.log(fku::level::kInfo, "DataSettings does not want us to proceed, bailing");
            reportNoEffect();
            return false;
        }
        mask = static_cast<uint32_t>(validated) & 3u;
    }
    log.logf(fku::level::kInfo, "Validated activate IPFamily is %s", familyName(mask));
    switch (status_) {
        case kKXIPSecNotifyIKEStatusConnected:
        case kKXIPSecNotifyIKEStatusReasserting: {
            reportNoEffect();
            // Example: both families (3) are asked for and only IPv4 (1) is connected. The overlap
            // is 3 & 1 = 1, requested_ gains bit 1, and the call succeeds unless a required family
            // is missing. No new session is started for the other family.
            const uint32_t c = connectedFamilies_ & mask;
            if (c == 0) {
                log.logf(fku::level::kInfo, "None of the requested ipFamily %s is in conneted %s", familyName(mask),
                         familyName(connectedFamilies_));
                return false;
            }
            log.logf(fku::level::kInfo, "%sthe requested ipFamily %s is already conneted %s", c != mask ? "part of " : "",
                     familyName(mask), familyName(connectedFamilies_));
            requested_ |= c;
            log.logf(fku::level::kInfo, "in %s fIPFamilyRequested changed to %s", KXIPSecNotifyIKEStatusName(status_),
                     familyName(requested_));
            // Each required family only needs itself to be up.
            if (ipv4Required_ && !(connectedFamilies_ & 1u)) {
                log.log(fku::level::kInfo, "kDataProtocolFamilyIPv4 is not supported, activation failed");
                return false;
            }
            if (ipv6Required_ && !(connectedFamilies_ & 2u)) {
                log.log(fku::level::kInfo, "kDataProtocolFamilyIPv6 is not supported, activation failed");
                return false;
            }
            return true;
        }
        case kKXIPSecNotifyIKEStatusDisconnecting:
            log.log(fku::level::kInfo, "Still in disconnecting");
            return false;
        default:
            break;
    }
    // A request that arrives while a session is connecting is merged into that attempt: with IPv4
    // under way and IPv6 added, requested_ becomes 1 | 2 = 3 and the method returns without a
    // restart. onlineWithConfigInfo later cuts it down to what was assigned.
    ipv4Required_ |= need4;
    ipv6Required_ |= need6;
    requested_ |= mask;
    log.logf(fku::level::kInfo, "in %s fIPFamilyRequested changed to %s", KXIPSecNotifyIKEStatusName(status_),
             familyName(requested_));
    if (status_ == kKXIPSecNotifyIKEStatusConnecting) return true;
    // A new attempt starts here. invalidateSession leaves lastError_, reportedActive_ and record_
    // alone, so they are reset now; otherwise a code from an earlier attempt could be reported for
    // this one.
    lastError_ = 0;
    reportedActive_ = false;
    activationReason_ = reason;
    record_ = ConnectionRecord();
    record_.texts[0] = reason;
    record_.startMs = kestros::time::wallNanoseconds() / 1000000;
    if (!handover) driver_.submitActivationMetric(getPdpId(), reason, "Telvane", requested_);
    if (!getSettings(requested_, handover)) {
        log.log(fku::level::kInfo, "TechDataContext::getSettings failed");
        lastError_ = kIWLANErrorNoSettings;
        // invalidateSession sets requested_ to 0, so the mask is copied first. Without the copy
        // reportActivateFailed would get 0 and tell the collocation about no family. The same
        // pattern recurs at the other failure exits.
        const uint32_t m = requested_;
        invalidateSession(true);
        reportActivateFailed(m);
        return false;
    }
    if (!startIPSecConnection()) {
        lastError_ = kIWLANErrorStartFailed;
        cleanupIPRequireds(kDataProtocolFamilyIPv4v6);
        // Reported after the caller has its answer.
        failurePending_ = true;
        std::weak_ptr<bool> alive = alive_;
        // failurePending_ stays set until this block runs, which keeps bringUp from giving an
        // answer of its own. The families are read here, right before invalidateSession clears
        // them.
        queue_->async([this, alive] {
            if (alive.expired()) return;
            failurePending_ = false;
            const uint32_t m = requested_;
            invalidateSession(true);
            reportActivateFailed(m);
        });
        return false;
    }
    return true;
}

// Collects the subscriber, interface and address inputs and turns them into the dictionaries for
// the IKE session and its first child. ike_, firstChild_ and bundleProxies_ are stored only once
// the whole configuration is built, so a refusal leaves their previous contents.
bool IWLANDataContext::getSettings(uint32_t families, bool handover) {
    fku::StaticLogger log = logger("getSettings");
    auto merged = copyMergedTechSettings();
    if (!merged) {
        log.log(fku::level::kInfo, "copyTechSettings failed");
        return false;
    }
    TechSessionInputs in;
    in.imsi = driver_.getImsi();
    in.mcc = driver_.getMcc();
    in.mnc = driver_.getMnc();
    in.impiUser = driver_.getImpiUser();
    auto s = settings();
    in.apn = s ? s->getAPNName() : std::string();
    in.pdpInterface = "ipsec" + std::to_string(getPdpId());
    // An activation starts on the Wi-Fi interface. The tunnel gets onto cellular through
    // mOBIKEHandoverTo, which updates both transportType_ and the OutgoingInterface entry of ike_.
    transportType_ = kDataContextTech;
    in.outgoingInterface = driver_.getWifiInterfaceName();
    // Followed from here on through the Wi-Fi interface list.
    if (activeInterfaceName_.empty()) activeInterfaceName_ = in.outgoingInterface;
    in.families = families;
    // This only asks for mobility in the configuration. Whether the session really has it is asked
    // of the session in isMOBIKEPossibleTo.
    in.mobike = s && isIWLANSupportedOverCell() && s->isSwitchOverSupported();
    in.handover = handover;
    if (DataCollocationCommon* c = collocation()) {
        if (DataCollocationObserver* cellular = c->findObserver(kDataContextBB)) in.dataMode = cellular->getDataMode();
        in.ipv4Address = c->getContextAddress(kDataProtocolFamilyIPv4);
        in.ipv6Address = c->getContextAddress(kDataProtocolFamilyIPv6, &in.ipv6Prefix);
    }
    auto config = buildTechSessionConfig(*merged, in, log);
    if (!config) return false;
    ike_ = config->ike;
    firstChild_ = config->firstChild;
    bundleProxies_ = config->bundleProxies;
    return true;
}

// True means started, or waiting for the ePDG's name to resolve. status_ becomes Connecting only
// after the interface, session and canActivate tests have passed, so a refusal by those leaves it
// unchanged. Refusals after that point rely on the caller's invalidateSession to bring it back to
// Invalid.
bool IWLANDataContext::startIPSecConnection() {
    fku::StaticLogger log = logger("startIPSecConnection");
    if (!interface_) {
        log.log(fku::level::kInfo, "No IPSec Interface created, failed");
        return false;
    }
    if (session_) {
        log.log(fku::level::kInfo, "Seems IPSec is under connection, failed");
        return false;
    }
    if (int32_t error = canActivate(settings().get()); error != 0) {
        log.logf(fku::level::kInfo, "canActivate check failed with error %s, failed",
                 QRMErrorString(static_cast<uint32_t>(error)));
        return false;
    }
    setStatus(kKXIPSecNotifyIKEStatusConnecting);
    // The ePDG: an address as configured, else resolved by the driver for this name only.
    epdgName_ = ike_.getString("RemoteAddress").value_or("");
    if (epdgName_.empty()) {
        lastError_ = kIWLANErrorResolveFailed;
        return false;
    }
    unsigned char b[16];
    // A literal address of either family needs no resolver. The bytes go into b only for the test;
    // the text itself is what the session gets.
    if (!parse(epdgName_, AF_INET, b) && !parse(epdgName_, AF_INET6, b)) {
        bool waiting = false;
        auto address = driver_.getResolvedAddress(epdgName_, getPdpId(), transportType_ == kDataContextTech, waiting);
        if (!address) {
            // The driver answers later through handleePDGResolved, which starts the session then.
            // Until that happens the status stays Connecting without a session_.
            if (waiting) {
                inDNSResolving_ = true;
                return true;
            }
            lastError_ = kIWLANErrorResolveFailed;
            return false;
        }
        // From here on RemoteAddress holds an address, and installFirstChildSAPolicies builds its
        // Skip rule from it. epdgName_ keeps the name, against which a later resolver answer is
        // matched.
        plist::Dictionary ike(ike_);
        ike.set("RemoteAddress", *address);
        ike_ = ike;
    }
    return startSession();
}

// An answer counts only while one is awaited and only for the name of this attempt.
// invalidateSession clears inDNSResolving_, so an answer that comes after a cancelled attempt has
// no effect, and a second answer for the same name is dropped too.
void IWLANDataContext::handleePDGResolved(const std::string& name, const std::optional<std::string>& address) {
    if (!inDNSResolving_ || name != epdgName_) return;
    inDNSResolving_ = false;
    if (status_ != kKXIPSecNotifyIKEStatusConnecting) return;
    const uint32_t m = requested_;
    if (!address) {
        logger("handleePDGResolved").logf(fku::level::kInfo, "Failed to resolve DNS name for ePDG %s",
                                          ike_.getString("RemoteAddress").value_or("???").c_str());
        lastError_ = kIWLANErrorResolveFailed;
        invalidateSession(true);
        reportActivateFailed(m);
        return;
    }
    plist::Dictionary ike(ike_);
    ike.set("RemoteAddress", *address);
    ike_ = ike;
    if (!startSession()) {
        lastError_ = kIWLANErrorStartFailed;
        invalidateSession(true);
        reportActivateFailed(m);
    }
}

// Creates the session, gives it its queue and starts the connection, in that order. A failure
// after creation leaves session_ set; the callers clean up with invalidateSession and then report.
bool IWLANDataContext::startSession() {
    fku::StaticLogger log = logger("startIPSecConnection");
    plist::Dictionary ike(ike_);
    // In IKEv2 an initial contact lets the peer drop other sessions of the same identity, so it
    // matters whether another tunnel may be up. The driver decides that per pdp id and transport;
    // invalidateSession calls clearActivating for the same id.
    ike.set("InitialContact", driver_.reportActivatingCheckFirst(getPdpId(), transportType_));
    ike_ = ike;
    // The identities and any secret of the carrier's settings never reach the log.
    log.logf(fku::level::kInfo, "fIkeData value is: %s", kestros::kx::maskSecrets(ike_).description().c_str());
    log.logf(fku::level::kInfo, "fFirstChildData value is: %s",
             kestros::kx::maskSecrets(firstChild_).description().c_str());
    if (servesIMS()) {
        log.log(fku::level::kInfo, "Set traffic class to voice");
        KXVirtualInterfaceSetOutputTrafficClass(interface_, 800);
    }
    std::weak_ptr<bool> alive = alive_;
    session_ = KXIPSecIKECreateSessionWithInterface(
        "Telvane Tech Session", ike_, firstChild_, interface_,
        [this, alive](const KXIPSecIKESessionRef& s, uint32_t child, uint32_t type, const Value& data) {
            if (!alive.expired()) onNotification(s, child, type, data);
        });
    if (!session_) {
        log.log(fku::level::kInfo, "KXIPSecIKECreateSession failed");
        return false;
    }
    // The queue must be set before the connection starts, so that notifications arrive on queue_,
    // where the rest of the state is handled.
    if (!KXIPSecIKESetDispatchQueue(session_, queue_)) {
        log.log(fku::level::kInfo, "KXIPSecIKESetDispatchQueue failed");
        return false;
    }
    // Zero is the failure value, so it can never name a child. onNotification compares the child
    // id of each notification with the one kept here.
    childId_ = KXIPSecIKEStartConnection(session_);
    if (childId_ == 0) {
        log.log(fku::level::kInfo, "KXIPSecIKEStartConnection failed");
        return false;
    }
    log.logf(fku::level::kInfo, "KXIPSecIKEStartConnection ikeChildId=0x%04x", childId_);
    return true;
}

// Sorts the session's notifications. The high byte of type gives the kind and, for a status, the
// low byte gives the IKE status. A child id of 0 speaks of the IKE session as a whole; other ids
// speak of a child, and only the first child is known here.
void IWLANDataContext::onNotification(const KXIPSecIKESessionRef& session, uint32_t child, uint32_t type,
                                      const Value& data) {
    fku::StaticLogger log = logger("TechDataContextCallback");
    log.logf(fku::level::kInfo, "notification type=0x%04x ikeRef=%p ikeChildId=0x%04x", type,
             static_cast<void*>(session.get()), child);
    if (!session_) {
        log.log(fku::level::kInfo, "fSessionRef is empty, ignoring the notification");
        return;
    }
    // A notification of an earlier session may arrive after a new one has started. Comparing the
    // references keeps it from setting conditions or tearing down the current session.
    if (session != session_) {
        log.logf(fku::level::kInfo, "IKE reference %p did not match. Invalid notification",
                 static_cast<void*>(session.get()));
        return;
    }
    const int32_t reason = readReasonCode(data);
    const uint32_t high = type & 0xFF00u;
    if (child != 0) {
        if (child != childId_) {
            log.logf(fku::level::kInfo, "TechDataContext::TechDataContextCallback: Can't find the specific ChildSA, type=0x%04x", type);
            return;
        }
        log.logf(fku::level::kInfo, "TechDataContext::TechDataContextCallback: for %s, type=0x%04x", "FirstChild", type);
        // The tunnel has just this one child, so losing it is treated as losing the whole session.
        if (type == (kKXIPSecNotifyStatusBase | kKXIPSecNotifyIKEStatusDisconnected)) {
            handleSessionDown(status_, reason);
        } else if (type == (kKXIPSecNotifyStatusBase | kKXIPSecNotifyIKEStatusConnected)) {
            // A late Connected must not revive a tunnel that is going down. The test of the bit
            // makes the condition count once; a repeat would otherwise run
            // checkConnectedConditions again and bring the families online a second time.
            if (status_ != kKXIPSecNotifyIKEStatusDisconnecting && !(conditions_ & kConditionChildUp)) {
                conditions_ |= kConditionChildUp;
                checkConnectedConditions();
            }
        } else if (high == kKXIPSecNotifyConfiguration && data.isDictionary() && data.contains("TrafficSelectorsLocal")) {
            // The latest selectors are stored even when the condition is already set;
            // installFirstChildSAPolicies reads whatever is here when it runs.
            childConfig_ = data;
            if (!(conditions_ & kConditionSelectors)) {
                conditions_ |= kConditionSelectors;
                checkConnectedConditions();
            }
        }
        return;
    }
    if (high == kKXIPSecNotifyServiceGone) {
        log.log(fku::level::kInfo, "IPSec helper is gone\n.");
        lastError_ = reason;
        // A tunnel that was up may be handed to another context, so it takes the network-loss
        // path. One still connecting has nothing to hand over and simply fails. In the other
        // states only the reason is recorded.
        if (isConnectedLike(status_)) {
            handleDataContextIpNetworkDisconnected();
        } else if (status_ == kKXIPSecNotifyIKEStatusConnecting) {
            const uint32_t m = requested_;
            invalidateSession(false);
            reportActivateFailed(m);
        }
    } else if (type == (kKXIPSecNotifyStatusBase | kKXIPSecNotifyIKEStatusDisconnected)) {
        handleSessionDown(status_, reason);
    } else if (type == (kKXIPSecNotifyStatusBase | kKXIPSecNotifyIKEStatusConnected)) {
        if (status_ == kKXIPSecNotifyIKEStatusDisconnecting) return;
        // This ends a MOBIKE move. The conditions of the first connection are still set, so
        // policies and addresses are not installed anew; only the status goes back.
        if (status_ == kKXIPSecNotifyIKEStatusReasserting) {
            log.log(fku::level::kInfo, "Back to connected from MOBIKE handover.");
            setStatus(kKXIPSecNotifyIKEStatusConnected);
        } else if (!(conditions_ & kConditionIkeUp)) {
            conditions_ |= kConditionIkeUp;
            checkConnectedConditions();
        }
    } else if (high == kKXIPSecNotifyStatusBase) {
        // Other statuses are taken over as they come. Connected must not pass this way: for a new
        // session it is set only after the four conditions are met and the policies are installed.
        setStatus(static_cast<int32_t>(type & 0xFFu));
    } else if (high == kKXIPSecNotifyConfiguration && data.isArray()) {
        onlineWithConfigInfo(data);
    }
}

// Reads the list of named items assigned to the session, works out which requested families can be
// served and then either sets the configuration condition or fails the attempt. The address, mask
// and DNS results of an earlier list are dropped first, so nothing stale is mixed in.
void IWLANDataContext::onlineWithConfigInfo(const Value& items) {
    fku::StaticLogger log = logger("onlineWithConfigInfo");
    ipv4Address_.clear(), ipv4Netmask_.clear(), ipv6Address_.clear(), ipv6Netmask_.clear();
    ipv4Dns_.clear(), ipv6Dns_.clear();
    long index = 0;
    auto valid = [](const std::string& text, int family) {
        unsigned char b[16];
        return parse(text, family, b);
    };
    for (const Value& item : items.elements()) {
        auto name = item.isDictionary() ? item.getString("Name") : std::nullopt;
        if (!name) {
            log.logf(fku::level::kInfo, "No Name in item %ld", index++);
            continue;
        }
        const std::string address = item.getString("Address").value_or("");
        if (*name == "AssignedIPv4Address") {
            // An address that cannot be parsed is stored as empty, which below counts as a family
            // that was not assigned.
            ipv4Address_ = valid(address, AF_INET) ? address : "";
        } else if (*name == "AssignedIPv4NetMask") {
            ipv4Netmask_ = address;
        } else if (*name == "AssignedIPv4DNS") {
            // At most two DNS servers are kept per family. Malformed entries are skipped and do
            // not use up a place.
            if (ipv4Dns_.size() < 2 && valid(address, AF_INET)) ipv4Dns_.push_back(address);
        } else if (*name == "AssignedIPv6Address") {
            ipv6Address_ = valid(address, AF_INET6) ? address : "";
            ipv6Netmask_ = item.getString("Netmask").value_or("");
        } else if (*name == "AssignedIPv6DNS") {
            if (ipv6Dns_.size() < 2 && valid(address, AF_INET6)) ipv6Dns_.push_back(address);
        } else if (*name == "AssignedPCSCFIPv4" || *name == "AssignedPCSCFIPv6") {
            if (address.empty()) {
                log.logf(fku::level::kInfo, "%s is present but %s empty, ignoring", name->c_str(), "Address");
            } else {
                pcscf_.push_back(address);
                log.logf(fku::level::kInfo, "added %s pcscf %s", *name == "AssignedPCSCFIPv4" ? "IPv4" : "IPv6",
                         address.c_str());
            }
        } else {
            log.logf(fku::level::kInfo, "got unrecognized name %s in item %ld in config Array", name->c_str(), index);
        }
        ++index;
    }
    // Without an address for either family nothing is decided: the configuration condition stays
    // unset, and the activation cannot complete from this list.
    if (ipv4Address_.empty() && ipv6Address_.empty()) return;
    if (!ipv4Address_.empty()) connectedFamilies_ |= 1u;
    if (!ipv6Address_.empty()) {
        const int prefix = std::min(prefixOf(ipv6Netmask_, true), 128);
        log.logf(fku::level::kInfo, "Original IPv6 address is %s", ipv6Address_.c_str());
        // A fresh interface identifier, only where the prefix leaves room for it.
        if (prefix <= 64) {
            unsigned char b[16];
            parse(ipv6Address_, AF_INET6, b);
            // The seed lies between 1 and 2147483646, the valid states of minstd_rand, whose
            // modulus is 2147483647. Zero is raised to 1 because the generator only multiplies and
            // would stay at zero.
            std::random_device device;
            std::minstd_rand engine(std::max<uint32_t>(1u, device() % 2147483647u));
            std::uniform_int_distribution<int> byte(0, 255);
            // Bytes 0 to 7 hold the assigned /64 network part and stay as they are; the last eight
            // are redrawn. With a longer prefix, say 96, this would overwrite network bits, hence
            // the test of the prefix above.
            for (int i = 8; i < 16; ++i) b[i] = static_cast<unsigned char>(byte(engine));
            ipv6Address_ = render(AF_INET6, b);
        }
        // The mask is written anew from the prefix, so that installIPSecConnection always gets a
        // readable one. A missing or malformed netmask has become 64 in prefixOf and now reads as
        // a /64 mask.
        ipv6Netmask_ = v6MaskText(prefix);
        log.logf(fku::level::kInfo, "Auto generated IPv6 address is %s", ipv6Address_.c_str());
        connectedFamilies_ |= 2u;
    }
    // Narrows the request to what was assigned. Asked for both and given only IPv4, 3 & 1 = 1 and
    // the activation goes on with IPv4. Asked for IPv6 alone and given IPv4, 2 & 1 = 0 and it ends
    // below.
    requested_ &= connectedFamilies_;
    log.logf(fku::level::kInfo, "fIPFamilyRequested changed to %s", familyName(requested_));
    const uint32_t result = requested_;
    uint32_t failed = 0;
    if (ipv4Required_ && !(connectedFamilies_ & 1u)) failed = 1u;
    else if (ipv6Required_ && !(connectedFamilies_ & 2u)) failed = 2u;
    if (failed) {
        log.logf(fku::level::kInfo, "%s wasn't activated, activation failed", familyName(failed));
        lastError_ = kIWLANErrorFamilyMissing;
    }
    if (result != 0) {
        // A repeated list refreshes the addresses held here but does not run
        // checkConnectedConditions again.
        if (!(conditions_ & kConditionConfig)) {
            conditions_ |= kConditionConfig;
            checkConnectedConditions();
        }
        return;
    }
    // Only families nobody asked for: the activation has failed, whether or not one was required.
    if (!failed) lastError_ = kIWLANErrorFamilyMissing;
    // Worked out before invalidateSession, which clears both required flags. If a required family
    // is missing, that one is reported: IPv6 required and only IPv4 assigned gives 2. If nothing
    // was required, asked is 0 and the report covers both families with 3. It is queued, so it
    // runs after this notification has been handled.
    const uint32_t asked = (ipv4Required_ ? 1u : 0u) | (ipv6Required_ ? 2u : 0u);
    invalidateSession(true);
    std::weak_ptr<bool> alive = alive_;
    queue_->async([this, alive, mask = failed ? failed : (asked ? asked : 3u)] {
        if (!alive.expired()) reportActivateFailed(mask);
    });
}

// Called after each newly set condition, and does nothing until the fourth one is there. Then the
// order matters: policies first, next the Connected status, then the families at the collocation,
// and last the wait for IPv6 or the completion. Each failure invalidates the session before it is
// reported.
void IWLANDataContext::checkConnectedConditions() {
    if (conditions_ != (kConditionConfig | kConditionIkeUp | kConditionChildUp | kConditionSelectors)) return;
    fku::StaticLogger log = logger("checkConnectedConditions");
    log.log(fku::level::kInfo, "All Conditions met, install ChildSA Policies, and configure pdp_ip1");
    if (!installFirstChildSAPolicies()) {
        // Without its policies no traffic reaches the tunnel: the activation fails.
        log.logf(fku::level::kInfo, "installFirstChildSAPolicies for ikeChildId=0x%04x failed", childId_);
        lastError_ = kIWLANErrorBringOnline;
        const uint32_t m = requested_;
        invalidateSession(true);
        reportActivateFailed(m);
        return;
    }
    log.logf(fku::level::kInfo, "installFirstChildSAPolicies for ikeChildId=0x%04x ok", childId_);
    // Set before bringOnline gets this object as its observer: from here on getDataContextState
    // answers Active for the requested and connected families.
    setStatus(kKXIPSecNotifyIKEStatusConnected);
    const uint32_t m = requested_;
    if (!bringFamiliesOnline(m, false)) {
        log.logf(fku::level::kInfo, "Error bringing interface online for %s", familyName(m));
        lastError_ = kIWLANErrorBringOnline;
        invalidateSession(true);
        reportActivateFailed(m);
        return;
    }
    if (m == kDataProtocolFamilyIPv4) log.log(fku::level::kInfo, "IPv4 Interface is up");
    // Also true when both families are wanted, since 3 & 2 is not zero. The activation as a whole
    // then waits, IPv4 included.
    if ((m & kDataProtocolFamilyIPv6) && collocation_) {
        // The IPv6 interface announces itself (IPv6ServiceUp); the activation completes then, or
        // when the wait runs out.
        std::weak_ptr<bool> alive = alive_;
        ipv6ConfigTimer_ = DataTimer::create("IPv6 Configuration timer", kIPv6ConfigWaitMs, 1000, queue_, [this, alive] {
            if (alive.expired()) return;
            logger("IPv6ConfigTimer").log(fku::level::kInfo, "fIPv6ConfigTimer timer fired");
            // Dropped before completion, because a timer that exists is the mark of a transitional
            // state that holds back hand-overs. It also makes a later ipv6ServiceUp return early,
            // so the activation completes only once.
            ipv6ConfigTimer_.reset();
            completeActivation();
        });
        return;
    }
    completeActivation();
}

// The other way to end the IPv6 wait. Whichever comes first, this call or the timer, resets
// ipv6ConfigTimer_, and the later one has no effect. An address given here replaces the generated
// one before installIPSecConnection puts it on the interface.
void IWLANDataContext::ipv6ServiceUp(const std::string& address) {
    fku::StaticLogger log = logger("ipv6ServiceUp");
    if (conditions_ != kAllConditions) return;
    if (!ipv6ConfigTimer_) {
        log.log(fku::level::kInfo, "IPv6 has configured or fIPv6ConfigTimer has been triggered already");
        return;
    }
    ipv6ConfigTimer_.reset();
    if (!address.empty()) ipv6Address_ = address;
    log.logf(fku::level::kInfo, "IPv6 Interface is up with address %s", ipv6Address_.c_str());
    completeActivation();
}

// Builds the rules that steer traffic into the tunnel. The ePDG's own address gets a Skip rule at
// order 10, apart from the tunnel rules at order 100, because the tunnel's outer packets must not
// be sent back into the tunnel. It needs a session, a child id, the interface and non-empty
// selectors on both sides.
bool IWLANDataContext::installFirstChildSAPolicies() {
    fku::StaticLogger log = logger("installFirstChildSAPolicies");
    if (!session_ || childId_ == 0 || !interface_) return false;
    if (!childConfig_.isDictionary()) {
        log.log(fku::level::kInfo, "No Traffic Selectors dictionary");
        return false;
    }
    auto local = childConfig_.getArray("TrafficSelectorsLocal");
    auto remote = childConfig_.getArray("TrafficSelectorsRemote");
    if (!local || !remote) {
        log.log(fku::level::kInfo, "No Local or Remote Traffic Selectors");
        return false;
    }
    if (local->size() == 0 || remote->size() == 0) {
        log.log(fku::level::kInfo, "Empty Local or Remote Traffic Selectors dictionary");
        return false;
    }
    if (!policies_) policies_ = KXPolicyCreateSession("KXIPSecIKE Child");
    // The policy session may be left over from an earlier call, so its rules are deleted before
    // new ones are added; otherwise old and new selectors would both apply.
    KXPolicyDeleteAll(policies_);
    auto add = [&](int32_t order, const Value& conditions, const Value& result) {
        log.logf(fku::level::kInfo, "KXPolicy to add: policySession %p:", static_cast<void*>(policies_.get()));
        log.logf(fku::level::kInfo, "\tconditionsArray: %s", conditions.description().c_str());
        log.logf(fku::level::kInfo, "\tresultDictionary: %s", result.description().c_str());
        return KXPolicyAdd(policies_, order, conditions, result);
    };
    auto remoteAddress = ike_.getString("RemoteAddress");
    bool ok = true;
    if (!remoteAddress) {
        log.log(fku::level::kInfo, "Failed to create conditions and result");
        ok = false;
    } else if (!add(10,
                    Value::array({Value::dictionary({{"ConditionType", "RemoteAddressSubnet"}, {"Address", *remoteAddress}})}),
                    Value::dictionary({{"Result", "Skip"}, {"SkipOrder", int32_t(0)}}))) {
        ok = false;
    }
    if (ok) {
        const auto internal = ike_.getString("InternalInterface");
        const std::string tunnel = KXVirtualInterfaceCopyName(interface_);
        for (const Value& l : local->elements()) {
            if (!l.isDictionary()) continue;
            auto lType = l.getString("TSType");
            auto lStart = l.getString("TSStartAddress");
            if (!lType || !lStart) continue;
            const int64_t lProto = l.getInt("TSProtocol").value_or(0);
            for (const Value& r : remote->elements()) {
                if (!r.isDictionary()) continue;
                // Local and remote selectors pair up only with the same protocol and address type;
                // a missing protocol counts as 0 on both sides. One IPv4 and one IPv6 selector on
                // each side, with equal protocols, give two rules and not four. A remote selector
                // without a type matches nothing.
                if (r.getInt("TSProtocol").value_or(0) != lProto || r.getString("TSType") != lType) continue;
                // With an InternalInterface in the settings the rule catches traffic bound to that
                // interface; otherwise it catches traffic from the local selector's start address.
                Value condition = internal ? Value::dictionary({{"ConditionType", "BoundInterface"}, {"InterfaceName", *internal}})
                                           : Value::dictionary({{"ConditionType", "LocalAddressSubnet"}, {"Address", *lStart}});
                if (!add(100, Value::array({condition}), Value::dictionary({{"Result", "IPTunnel"}, {"TunnelInterface", tunnel}}))) {
                    ok = false;
                }
            }
        }
    }
    // Whatever was deleted or added is applied, so the kernel never keeps an earlier set.
    if (!KXPolicyApply(policies_)) ok = false;
    return ok;
}

// Puts the results of the negotiation on the virtual interface. The first failing step ends it,
// possibly with some addresses already added; completeActivation answers false with
// invalidateSession, which removes them.
bool IWLANDataContext::installIPSecConnection() {
    fku::StaticLogger log = logger("installIPSecConnection");
    if (!interface_ || !session_) return false;
    if (auto outgoing = ike_.getString("OutgoingInterface")) {
        if (!KXVirtualInterfaceSetDelegateInterface(interface_, *outgoing)) {
            log.log(fku::level::kInfo, "KXVirtualInterfaceSetDelegateInterface failed");
            return false;
        }
    }
    if (!ipv4Address_.empty()) {
        // Without an assigned mask the IPv4 address stands alone, as a /32 host address.
        const std::string mask = ipv4Netmask_.empty() ? "255.255.255.255" : ipv4Netmask_;
        if (!KXVirtualInterfaceAddAddress(interface_, ipv4Address_, mask)) {
            log.logf(fku::level::kInfo, "KXVirtualInterfaceAddAddress for v4 with (%s, %s) failed", ipv4Address_.c_str(),
                     mask.c_str());
            return false;
        }
    }
    if (!ipv6Address_.empty()) {
        if (!KXVirtualInterfaceAddAddress(interface_, ipv6Address_, ipv6Netmask_)) {
            log.logf(fku::level::kInfo, "KXVirtualInterfaceAddAddress for v6 with (%s, %s) failed", ipv6Address_.c_str(),
                     ipv6Netmask_.c_str());
            return false;
        }
    }
    std::vector<std::string> dns = ipv4Dns_;
    dns.insert(dns.end(), ipv6Dns_.begin(), ipv6Dns_.end());
    if (!dns.empty()) {
        const std::string text = formatStringList(dns);
        log.logf(fku::level::kInfo, "KXVirtualInterfaceSetDNSServers with dnses %s.", text.c_str());
        if (!KXVirtualInterfaceSetDNSServers(interface_, dns)) {
            log.logf(fku::level::kInfo, "KXVirtualInterfaceSetDNSServers failed with dnses %s.", text.c_str());
            return false;
        }
    }
    if (!KXVirtualInterfaceSetRankNever(interface_, true)) {
        log.log(fku::level::kInfo, "KXVirtualInterfaceSetRankNever failed");
        return false;
    }
    // Comes after the addresses, DNS servers and rank, so that the update covers them.
    // invalidateSession likewise calls it after it has removed the addresses.
    if (!KXVirtualInterfaceUpdateAdHocService(interface_)) {
        log.log(fku::level::kInfo, "KXVirtualInterfaceUpdateAdHocService failed");
        return false;
    }
    return true;
}

// The last step of the way up, reached directly from checkConnectedConditions, from the IPv6 timer
// or from ipv6ServiceUp. The context is told of success only after the interface has its
// addresses.
void IWLANDataContext::completeActivation() {
    fku::StaticLogger log = logger("handleDataContextIPActivated");
    log.log(fku::level::kInfo, "handleDataContextIPActivated");
    if (!installIPSecConnection()) {
        // An interface without its addresses carries nothing: report it instead of "tech active".
        log.logf(fku::level::kInfo, "installIPSecConnection failed for %p", static_cast<void*>(session_.get()));
        lastError_ = kIWLANErrorBringOnline;
        const uint32_t m = requested_;
        invalidateSession(true);
        reportActivateFailed(m);
        return;
    }
    log.logf(fku::level::kInfo, "installIPSecConnection good for %p", static_cast<void*>(session_.get()));
    // The required flags belong to the attempt. If they stayed set, a later activate() on this
    // running tunnel could be refused for a family that its caller did not insist on.
    cleanupIPRequireds(kDataProtocolFamilyIPv4v6);
    driver_.startKeepAlive(getPdpId());
    auto s = settings();
    if (servesIMS()) {
        // Later sources replace the whole list: first the proxies assigned by the network, then
        // those of the carrier settings, then the preference on internal and carrier builds. Two
        // assigned proxies and one from the settings thus post just the one.
        std::vector<std::string> proxies = pcscf_;
        if (!bundleProxies_.empty()) {
            log.logf(fku::level::kInfo, "We have override pcscf address '%s', using it", bundleProxies_.front().c_str());
            proxies = bundleProxies_;
        }
        if (IsInternalBuild() || IsCarrierBuild()) {
            auto pref = kestros::prefs::copyValue("PCSCFAddress", "com.quillon.telvane", kestros::prefs::kCurrentUser,
                                                  kestros::prefs::kAnyHost);
            if (pref && pref->isString() && !pref->stringValue().empty()) {
                log.logf(fku::level::kInfo, "PCSCF address substituted with %s", pref->stringValue().c_str());
                proxies = {pref->stringValue()};
            }
        }
        if (proxies.empty()) {
            log.log(fku::level::kInfo, "No proxy address found");
        } else {
            log.logf(fku::level::kInfo, "%lu Proxies. Posting event", static_cast<unsigned long>(proxies.size()));
            postedProxies_ = proxies;
            event::data::proxyUpdate.fire(ProxyAddressList{proxies}, s ? s->getConnectionMask(true) : 0u,
                                          static_cast<int32_t>(kDataContextTech));
        }
    }
    reportedActive_ = true;
    // Reports the families that are both connected and requested: with 3 connected and 1 requested
    // that is 1. If the two do not overlap the connected ones are reported, so the context does
    // not get an empty set. The proxy event has been fired by this point.
    context_.reportActivated(static_cast<DataProtocolFamily>(connectedFamilies_ & requested_ ? connectedFamilies_ & requested_
                                                                                               : connectedFamilies_));
    postState("tech active", true);
    driver_.recountActiveContexts();
}

void IWLANDataContext::cleanupIPRequireds(uint32_t mask) {
    fku::StaticLogger log = logger("cleanupIPRequireds");
    if ((mask & 1u) && ipv4Required_) {
        log.log(fku::level::kInfo, "Clearing fIPv4Required to false");
        ipv4Required_ = false;
    }
    if ((mask & 2u) && ipv6Required_) {
        log.log(fku::level::kInfo, "Clearing fIPv6Required to false");
        ipv6Required_ = false;
    }
}

// The deletion is applied before the policy session is dropped, in the same way as changes are
// applied on installation. Without a policy session it does nothing, so it can be called in any
// state.
void IWLANDataContext::removeChildSAPolicies() {
    if (!policies_) return;
    KXPolicyDeleteAll(policies_);
    KXPolicyApply(policies_);
    policies_.reset();
}

// Returns the per-session state to rest and can be called without a session. It reports nothing
// and leaves connectedFamilies_ and lastError_ as they are, because reportDeactivated and
// reportActivateFailed need them afterwards. It does clear requested_ and the required flags, so
// callers copy those first if they need them.
void IWLANDataContext::invalidateSession(bool withPlatform) {
    fku::StaticLogger log = logger("invalidateSession");
    ipv6ConfigTimer_.reset();
    inDNSResolving_ = false;
    if (interface_) {
        if (!KXVirtualInterfaceRemoveAllAddresses(interface_)) log.log(fku::level::kInfo, "KXVirtualInterfaceRemoveAllAddresses failed");
        if (!KXVirtualInterfaceUpdateAdHocService(interface_)) log.log(fku::level::kInfo, "KXVirtualInterfaceUpdateAdHocService failed");
    }
    // The session is invalidated in both branches; withPlatform only decides whether the outcome
    // is logged.
    if (session_ && withPlatform) {
        log.logf(fku::level::kInfo, "%s", KXIPSecIKEInvalidateSession(session_) ? "KXIPSecIKEInvalidateSession ok"
                                                                               : "KXIPSecIKEInvalidateSession failed");
    } else if (session_) {
        KXIPSecIKEInvalidateSession(session_);
    }
    requested_ = 0;
    cleanupIPRequireds(3);
    driver_.clearActivating(getPdpId());
    pcscf_.clear();
    childConfig_ = Value();
    conditions_ = 0;
    session_.reset();
    removeChildSAPolicies();
    childId_ = 0;
    waitingForKeepAlive_ = false;
    inDisconnectingHandover_ = false;
    // Must stay last: if nobody uses the interface any more, setStatus releases it, and the steps
    // above still work on it.
    setStatus(kKXIPSecNotifyIKEStatusInvalid);
}

std::string IWLANDataContext::getAPNName() const {
    auto s = settings();
    return s ? s->getAPNName() : std::string();
}

bool IWLANDataContext::isSwitchOverSupported() const {
    auto s = settings();
    return s && s->isSwitchOverSupported();
}

DataContextType IWLANDataContext::getPreferredDataContextType(DataContextType type) const {
    auto s = settings();
    return s ? s->handoverPossible(type) : kDataContextUnknown;
}

int32_t IWLANDataContext::checkActivation() const {
    auto s = settings();
    return context_.checkActivationFor(s.get());
}

// Goes through the context so that its own state follows. The request comes back through the
// bringUp closure, which asks the context whether it is a hand-over.
void IWLANDataContext::activateForHandOver(int32_t family, const std::string& reason, const std::string& requester) {
    context_.activateDataContext(family, reason, requester, true);
}

DataHandoverRecord IWLANDataContext::getHandoverRecord(int32_t) const {
    // The tunnel's last IKE status says why it went.
    DataHandoverRecord record;
    record.values[0] = status_;
    return record;
}

// Tells the collocation, the state listeners and the context that an attempt has failed. mask
// holds the families to name. The callers have already invalidated the session; lastError_ must
// still hold the cause, as it goes to the collocation and the context.
void IWLANDataContext::reportActivateFailed(uint32_t mask) {
    fku::StaticLogger log = logger("handleDataContextIPActivateFailed");
    log.logf(fku::level::kInfo, "Reporting error since we are done with this context (%s, error %d %s)",
             familyName(mask), lastError_,
             lastError_ > 2000 ? getKXReasonName(lastError_).c_str() : getIWLANStatusName(lastError_).c_str());
    // A family that did come online before the failure goes offline with it.
    takeFamiliesOffline();
    // Cleared only after takeFamiliesOffline, which reads it to know what to take down.
    connectedFamilies_ = 0;
    DataCollocationCommon* c = collocation();
    bool posted = c == nullptr;
    // Posts one error per failed family. posted turns true once any post is accepted and starts
    // out true without a collocation; the state text follows only then.
    for (uint32_t family : {1u, 2u}) {
        if ((mask & family) && c) posted = c->postPdpContextActivateError(static_cast<int32_t>(family), lastError_, this) || posted;
    }
    if (c) c->handleDataContextActivateFailed(static_cast<int32_t>(mask), this);
    if (posted) postState("tech activate fail", true);
    // Only a context that is still activating waits for an activation result. In any other state
    // it gets the deactivation, which is the answer that fits there.
    if (context_.getDataContextState() == kDataContextStateActivating) {
        context_.reportActivateFailed(lastError_);
    } else {
        context_.reportDeactivated();
    }
    driver_.recountActiveContexts();
}

// Ends a tunnel towards the outside. invalidateSession has left connectedFamilies_ standing, and
// that is how this method knows whether there is something to take offline. A second call finds it
// at 0 and skips that part, but still answers the context.
void IWLANDataContext::reportDeactivated() {
    fku::StaticLogger log = logger("handleDataContextIPDeactivated");
    if (connectedFamilies_ != 0) {
        driver_.stopKeepAlive(getPdpId());
        const bool offline = takeFamiliesOffline();
        // The text depends on whether the collocation really took a family offline; if it had none
        // of ours online, the radio is not notified.
        if (offline) postState("tech deactivated", true);
        else postState("tech already deactivated", false);
        log.logf(fku::level::kInfo, "Done with this context for %s", familyName(connectedFamilies_));
    } else {
        log.log(fku::level::kInfo, "Context is already deactivated");
    }
    connectedFamilies_ = 0;
    activeInterfaceName_.clear();
    pcscf_.clear();
    postedProxies_.clear();
    reportedActive_ = false;
    // The tunnel may end before the context ever became active. It then waits for the outcome of
    // its activation and gets a failure, with kIWLANErrorDeactivated where no other cause is
    // recorded.
    if (context_.getDataContextState() == kDataContextStateActivating) {
        context_.reportActivateFailed(lastError_ ? lastError_ : kIWLANErrorDeactivated);
    } else {
        context_.reportDeactivated();
    }
    driver_.recountActiveContexts();
}

void IWLANDataContext::reportNoEffect() {
    if (isConnectedLike(status_)) postState("tech no effect");
}

void IWLANDataContext::postState(const char* text, bool notifyRadio) {
    logger("postPdpContextStateChangeNotification").logf(fku::level::kInfo, "%s", text);
    if (DataCollocationCommon* c = collocation()) c->postPdpContextStateChangeNotification(text, notifyRadio, false);
}

// IPv4 goes before IPv6 and the first error stops the loop. If IPv6 fails after IPv4 came up, IPv4
// stays online until the caller's reportActivateFailed takes it down.
bool IWLANDataContext::bringFamiliesOnline(uint32_t families, bool flag) {
    DataCollocationCommon* c = collocation();
    // No collocation yet: nothing host-side to bring up.
    if (!c) return true;
    for (uint32_t family : {1u, 2u}) {
        if (!(families & family)) continue;
        const int32_t error = c->bringOnline(static_cast<int32_t>(family), this, flag);
        if (error != kCollocationNoError) {
            logger("bringOnline").logf(fku::level::kInfo, "bringOnline for %s answered %d", familyName(family), error);
            return false;
        }
    }
    return true;
}

// The call stands to the left of || so that it is made for IPv6 even when IPv4 has already
// answered true. The activated flags also cover a family that connectedFamilies_ does not show.
// Without a collocation the answer is whether anything was connected.
bool IWLANDataContext::takeFamiliesOffline() {
    DataCollocationCommon* c = collocation();
    if (!c) return connectedFamilies_ != 0;
    bool any = false;
    if ((connectedFamilies_ & 1u) || fActivatedV4) any = c->handleDataContextIPOffline(kDataProtocolFamilyIPv4, this) || any;
    if ((connectedFamilies_ & 2u) || fActivatedV6) any = c->handleDataContextIPOffline(kDataProtocolFamilyIPv6, this) || any;
    return any;
}

// Tells the driver that this context is done with low power. The flag is cleared before the call,
// so the several paths that end here give one answer for each cycle.
void IWLANDataContext::shouldDoneLowPower() {
    if (!handlingLowPower_) return;
    logger("shouldDoneLowPower").log(fku::level::kInfo, "Low Power tasks done");
    handlingLowPower_ = false;
    driver_.lowPowerDoneForContext(getPdpId());
}

// Withdraws the given families and takes the tunnel down once none is left. False means that
// nothing was changed. True means that the withdrawal was accepted; a report follows only when the
// last family is gone.
bool IWLANDataContext::deactivate(int32_t family, DataContextDeactivateReason reason) {
    fku::StaticLogger log = logger("deactivateDataContext");
    uint32_t mask = static_cast<uint32_t>(family) & 3u;
    if (mask == 0) mask = 3u;
    log.logf(fku::level::kInfo, "for %s reason %s", familyName(mask), getDataContextDeactivateReasonName(reason));
    // Losing cellular data does not hurt a tunnel over Wi-Fi, and the next test is its mirror
    // image for a tunnel over cellular.
    if (reason == kDataContextDeactivateNoData && transportType_ == kDataContextTech) {
        log.log(fku::level::kInfo, "we are not using cell, no need to drop due to no Data");
        return false;
    }
    if (reason == kDataContextDeactivateNoWiFi && transportType_ == kDataContextBB) {
        log.log(fku::level::kInfo, "we are using cell, no need to drop due to no WiFI");
        return false;
    }
    if (!(requested_ & mask)) {
        log.logf(fku::level::kInfo, "%s is already down", familyName(mask));
        return false;
    }
    record_.texts[1] = getDataContextDeactivateReasonName(reason);
    record_.texts[2] = teardownDetail_;
    cleanupIPRequireds(mask);
    // With both families up (3), taking IPv4 away leaves 3 & ~1 = 2 and the tunnel keeps running
    // for IPv6.
    requested_ &= ~mask;
    log.logf(fku::level::kInfo, "fIPFamilyRequested changed to  %s", familyName(requested_));
    if (requested_ != 0) return true;
    const int32_t before = status_;
    if (before == kKXIPSecNotifyIKEStatusInvalid || before == kKXIPSecNotifyIKEStatusDisconnected ||
        before == kKXIPSecNotifyIKEStatusDisconnecting) {
        // There is no session left to end, so only the report is queued.
        log.log(fku::level::kInfo, "IKE Connection has stopped already");
        std::weak_ptr<bool> alive = alive_;
        queue_->async([this, alive] {
            if (!alive.expired()) reportDeactivated();
        });
        return true;
    }
    // Set at once and not in the queued block: until that block runs, activate() refuses new
    // requests and onNotification ignores a late Connected.
    if (isConnectedLike(before)) setStatus(kKXIPSecNotifyIKEStatusDisconnecting);
    lastError_ = kIWLANErrorDeactivated;
    std::weak_ptr<bool> alive = alive_;
    // The tear-down is queued, so the caller returns before the context hears of it.
    queue_->async([this, alive] {
        if (alive.expired()) return;
        invalidateSession(true);
        reportDeactivated();
    });
    shouldDoneLowPower();
    return true;
}

// The common end for a session that its peer, a lost link, a policy or low power takes down. A
// tunnel that was up may still be handed over; one that was connecting fails; in the remaining
// states the context is reported deactivated.
void IWLANDataContext::handleSessionDown(int32_t statusBefore, int32_t reason) {
    fku::StaticLogger log = logger("handleSessionDown");
    log.logf(fku::level::kInfo, "in %s with reason %d", KXIPSecNotifyIKEStatusName(statusBefore), reason);
    // 2001 is the reason for a server that stopped responding. If a probe was still unanswered,
    // the keep-alive interval was too long and is shortened. Clearing the flag keeps the probe's
    // own callback from shortening it a second time.
    if (reason == 2001 && waitingForKeepAlive_) {
        driver_.shrinkKeepAliveInterval(getPdpId());
        waitingForKeepAlive_ = false;
    }
    lastError_ = reason;
    if (isConnectedLike(statusBefore)) {
        handleDataContextIpNetworkDisconnected();
        return;
    }
    const uint32_t m = requested_;
    invalidateSession(true);
    if (statusBefore == kKXIPSecNotifyIKEStatusConnecting) reportActivateFailed(m);
    else reportDeactivated();
    shouldDoneLowPower();
}

// Chooses between three ways out: the other context takes over, the tunnel stays while the service
// is told to de-register for low power, or the tunnel is torn down and reported. In the first two
// the session is kept for now.
void IWLANDataContext::handleDataContextIpNetworkDisconnected() {
    fku::StaticLogger log = logger("handleDataContextIpNetworkDisconnected");
    log.logf(fku::level::kInfo, "network lost on %s (%d)", familyName(connectedFamilies_), lastError_);
    // The connections hear of the loss before the collocation decides on a hand-over.
    if (auto s = settings()) s->handleDataContextNetworkDisconnect(static_cast<int32_t>(connectedFamilies_), 6, 38);
    // Marks the hand-over as one caused by a loss. handOverToOther and handOverToOtherFailed
    // finish the tear-down only when it is set; invalidateSession clears it.
    inDisconnectingHandover_ = true;
    const uint32_t families = connectedFamilies_;
    if (DataCollocationCommon* c = collocation(); c && c->handleDataContextNetworkDisconnect(static_cast<int32_t>(families), this)) {
        // The other context takes the families over; handOverToOther or handOverToOtherFailed follows.
        if (families & 1u) switchOverPendingV4_ = true;
        if (families & 2u) switchOverPendingV6_ = true;
        return;
    }
    // This way is open only to a tunnel that is completely up, with its four conditions met and
    // the IPv6 wait over. In an earlier phase it is simply torn down.
    if (handlingLowPower_ && conditions_ == kAllConditions && !ipv6ConfigTimer_) {
        log.log(fku::level::kInfo, "Not possible to handover, tell SD to de-register");
        driver_.controlServiceOnLowPower(true);
        // The tunnel stays; the low-power cycle still ends here.
        shouldDoneLowPower();
        return;
    }
    invalidateSession(true);
    reportDeactivated();
    shouldDoneLowPower();
}

// For both families or for any, one pending family is enough. An unknown family value gives false,
// so the hand-over callbacks ignore it.
bool IWLANDataContext::isSwitchOverPending(int32_t family) const {
    switch (family) {
        case kDataProtocolFamilyIPv4: return switchOverPendingV4_;
        case kDataProtocolFamilyIPv6: return switchOverPendingV6_;
        case kDataProtocolFamilyAny:
        case kDataProtocolFamilyIPv4v6: return switchOverPendingV4_ || switchOverPendingV6_;
        default: return false;
    }
}

void IWLANDataContext::setSwitchOverPending(int32_t family) {
    if (family == kDataProtocolFamilyIPv4 || family == kDataProtocolFamilyIPv4v6) switchOverPendingV4_ = true;
    if (family == kDataProtocolFamilyIPv6 || family == kDataProtocolFamilyIPv4v6) switchOverPendingV6_ = true;
}

// The other context has taken over. During an ordinary switch-over the policies go at once, and
// the tunnel itself ends only on a conflict or where the previous path is to be disconnected.
// After a network loss the tear-down put off in handleDataContextIpNetworkDisconnected is finished
// here. An answer without a pending switch-over is ignored.
void IWLANDataContext::handOverToOther(int32_t family, bool conflict) {
    fku::StaticLogger log = logger("handOverToOther");
    log.logf(fku::level::kInfo, "Handover is done on %s%s", getDataProtocolFamilyName(family), conflict ? " with conflict" : "");
    if (!isSwitchOverPending(family)) return;
    if (!inDisconnectingHandover_) {
        // An ordinary switch-over while the tunnel is up: its traffic now goes the other way.
        removeChildSAPolicies();
        if (family == kDataProtocolFamilyIPv4 || family >= kDataProtocolFamilyIPv4v6 || family == kDataProtocolFamilyAny)
            switchOverPendingV4_ = false;
        if (family == kDataProtocolFamilyIPv6 || family >= kDataProtocolFamilyIPv4v6 || family == kDataProtocolFamilyAny)
            switchOverPendingV6_ = false;
        if (conflict) {
            deactivateDataContext(family, kDataContextDeactivateHandoverConflict, "Telvane");
            if (DataCollocationCommon* c = collocation()) c->postPdpContextStateChangeNotification("context switch over", false, true);
        } else if (shouldDisconnectPreviousPathWhenHandover()) {
            deactivateDataContext(family, kDataContextDeactivateHandover, "Telvane");
        }
        return;
    }
    // Copied because reportDeactivated resets it; the pending marks are cleared for exactly the
    // families that were up.
    const uint32_t connected = connectedFamilies_;
    invalidateSession(true);
    if (connected & 1u) switchOverPendingV4_ = false;
    if (connected & 2u) switchOverPendingV6_ = false;
    log.logf(fku::level::kInfo, "Finish the deactivation on %s", getDataProtocolFamilyName(family));
    reportDeactivated();
    if (conflict) {
        if (DataCollocationCommon* c = collocation()) c->postPdpContextStateChangeNotification("context switch over", false, true);
    }
    shouldDoneLowPower();
}

// Matters only after a network loss. When an ordinary switch-over fails the tunnel is still
// working, so nothing is torn down. During low power the service is told to de-register over the
// tunnel that remains; otherwise the postponed tear-down follows.
void IWLANDataContext::handOverToOtherFailed(int32_t family) {
    fku::StaticLogger log = logger("handOverToOtherFailed");
    log.logf(fku::level::kInfo, "Handover to BB Context failed on %s", getDataProtocolFamilyName(family));
    if (!isSwitchOverPending(family) || !inDisconnectingHandover_) return;
    if (handlingLowPower_) {
        log.log(fku::level::kInfo, "Handover failed, tell SD to de-register");
        driver_.controlServiceOnLowPower(true);
        // The tunnel stays up, and the low-power cycle is over for this context.
        shouldDoneLowPower();
        return;
    }
    invalidateSession(true);
    log.logf(fku::level::kInfo, "Finish the deactivation on %s", getDataProtocolFamilyName(family));
    reportDeactivated();
    shouldDoneLowPower();
}

bool IWLANDataContext::deactivateDataContext(int32_t family, DataContextDeactivateReason reason, const std::string& requester) {
    // Through the context, so that its state and its settings follow; the tear-down carries the reason.
    teardownReason_ = reason;
    teardownDetail_ = requester;
    const bool started = context_.deactivateDataContext(family, reason, requester) != 0;
    // The tearDown closure has taken what it needs by now. Clearing both keeps a reason or
    // requester that went unused from sticking to a later tear-down that the context starts
    // itself.
    teardownReason_.reset();
    teardownDetail_.clear();
    return started;
}

// A single family has a state only if it is both requested and connected; otherwise it is idle.
// While the session is connecting and has no addresses yet, asking for IPv4 alone therefore gives
// Idle, and only asking for both or any gives Activating.
DataContextState IWLANDataContext::getDataContextState(int32_t family) const {
    if (!(family == kDataProtocolFamilyAny || family == kDataProtocolFamilyIPv4v6 ||
          (static_cast<uint32_t>(family) & connectedFamilies_ & requested_) != 0))
        return kDataContextStateIdle;
    switch (status_) {
        case kKXIPSecNotifyIKEStatusConnecting: return kDataContextStateActivating;
        case kKXIPSecNotifyIKEStatusConnected:
        case kKXIPSecNotifyIKEStatusReasserting: return kDataContextStateActive;
        case kKXIPSecNotifyIKEStatusDisconnecting: return kDataContextStateDeactivating;
        default: return kDataContextStateIdle;
    }
}

uint32_t IWLANDataContext::getConnectionMask() const {
    auto s = settings();
    return s ? s->getConnectionMask(true) : 0u;
}

// which counts from 1, through the IPv4 servers first and the IPv6 ones after them. With one IPv4
// and two IPv6 servers, 2 gives the first IPv6 server. Zero, negative and too large values give an
// empty string.
std::string IWLANDataContext::getDNS(int which) const {
    std::vector<std::string> dns = ipv4Dns_;
    dns.insert(dns.end(), ipv6Dns_.begin(), ipv6Dns_.end());
    return which >= 1 && static_cast<size_t>(which) <= dns.size() ? dns[static_cast<size_t>(which - 1)] : std::string();
}

bool IWLANDataContext::isAsserted() const {
    auto s = settings();
    return s && s->hasDataAssertions();
}

// The tunnel is connected but its activation is not yet complete: the IPv6 timer exists exactly
// while that wait lasts.
bool IWLANDataContext::isTransitionalState() const {
    const bool waiting = ipv6ConfigTimer_ != nullptr;
    logger("isTransitionalState").logf(fku::level::kInfo, "%s", waiting ? "true" : "false");
    return waiting;
}

// The status alone is not enough here. During the IPv6 wait it already reads Connected, so the
// transitional state is asked for separately.
bool IWLANDataContext::shouldHandoverBePended() const {
    fku::StaticLogger log = logger("shouldHandoverBePended");
    if (getDataContextState(kDataProtocolFamilyIPv4v6) == kDataContextStateActivating) {
        log.log(fku::level::kInfo, "Can't handover while in kDataContextStateActivating");
        return true;
    }
    if (isTransitionalState()) {
        log.log(fku::level::kInfo, "Can't handover while in transitional state");
        return true;
    }
    return false;
}

// Takes only the host-side families offline. The session, the policies and connectedFamilies_
// stay, which lets resumeDataContext bring the same tunnel back without a new negotiation.
void IWLANDataContext::suspendDataContext() {
    logger("suspendDataContext").log(fku::level::kInfo, "");
    if (!isConnectedLike(status_)) return;
    takeFamiliesOffline();
    if (DataCollocationCommon* c = collocation()) c->postPdpContextStateChangeNotification("iwlan suspend", false, false);
}

// Brings the requested families back in the order IPv4, IPv6. The first one that fails ends the
// whole context, even if the other had already come up.
void IWLANDataContext::resumeDataContext() {
    fku::StaticLogger log = logger("resumeDataContext");
    log.log(fku::level::kInfo, "");
    DataCollocationCommon* c = collocation();
    if (!c) return;
    for (uint32_t family : {1u, 2u}) {
        if (!(requested_ & family)) continue;
        const int32_t error = c->bringOnline(static_cast<int32_t>(family), this, true);
        if (error == kCollocationNoError) continue;
        log.logf(fku::level::kInfo, "Error bringing interface online for %s err %s(%d)", familyName(requested_),
                 error == kCommandCannotBeActioned ? "kCommandCannotBeActioned" : "kProtocolErrorUnspecified", error);
        deactivateDataContext(kDataProtocolFamilyAny, kDataContextDeactivateRequestedByOtherSettings, "Telvane");
        return;
    }
}

// The availability and the interface list are stored before the early returns, because
// canActivate, isMOBIKEPossibleTo and getContextPriority read them whatever the tunnel is doing.
// After that it checks whether the interface under this tunnel has gone.
void IWLANDataContext::handleWifiAvailable(bool available, const std::vector<std::string>& names) {
    fku::StaticLogger log = logger("handleWifiAvailable");
    wifiAvailable_ = available;
    activeInterfaces_ = names;
    log.logf(fku::level::kInfo, "WiFi %s on %s", available ? "available" : "not available",
             formatStringList(names).c_str());
    const char* availableText = available ? "true" : "false";
    if (transportType_ != kDataContextTech) {
        log.logf(fku::level::kInfo, "Not over wifi, ignore wifi changed to %s.", availableText);
        return;
    }
    // The move decides by itself what becomes of the tunnel, and it looks at wifiAvailable_ when
    // it must go back. Reporting a loss now would interfere with it.
    if (status_ == kKXIPSecNotifyIKEStatusReasserting) {
        log.logf(fku::level::kInfo, "in process of MOBIKE handover, ignore wifi changed to %s.", availableText);
        return;
    }
    const bool running = status_ == kKXIPSecNotifyIKEStatusConnecting || status_ == kKXIPSecNotifyIKEStatusConnected;
    if (running && !available) {
        log.log(fku::level::kInfo, "wifi is gone");
        handleTransportationLost(kDataContextTech);
        activeInterfaceName_.clear();
    } else if (!activeInterfaceName_.empty()) {
        // Copied because handleTransportationLost may lead to reportDeactivated, which clears
        // activeInterfaceName_ while the name is still needed for the log.
        const std::string name = activeInterfaceName_;
        log.logf(fku::level::kInfo, "Looking for %s in updated interface list", name.c_str());
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            log.logf(fku::level::kInfo, "Interface %s is still present in updated interface list", name.c_str());
        } else {
            // Wi-Fi as a whole may still be available through another interface, but this tunnel
            // is tied to the one that vanished. Without a session only the name is forgotten.
            if (session_ && running) {
                log.logf(fku::level::kInfo, "interface %s is gone, treat it as network down", name.c_str());
                handleTransportationLost(kDataContextTech);
            }
            log.logf(fku::level::kInfo, "Interface %s is gone, clear fActiveInterfaceName", name.c_str());
            activeInterfaceName_.clear();
        }
    }
    // Starts to follow the first listed interface once none is followed. If the tunnel followed
    // en0 and the new list holds only en1, the loss is handled first, the name is cleared, and en1
    // is followed from then on.
    if (activeInterfaceName_.empty() && !activeInterfaces_.empty()) activeInterfaceName_ = activeInterfaces_.front();
}

// Tries to move the tunnel to the other link first and treats it as down only if that is
// impossible. The error code depends on which link was lost; a type that is neither cellular nor
// Wi-Fi gives 0 and is ignored.
void IWLANDataContext::handleTransportationLost(DataContextType lost) {
    fku::StaticLogger log = logger("handleTransportationLost");
    log.logf(fku::level::kInfo, "Lost data transport on %s", getDataContextTypeName(lost));
    const DataContextType other = lost == kDataContextTech ? kDataContextBB : kDataContextTech;
    // No connection here has settings of its own for a baseband context to switch to.
    bool needed = false;
    // Possible without being needed means that the tunnel already runs on the other link, so the
    // loss does not concern it.
    if (status_ == kKXIPSecNotifyIKEStatusConnected && settings() && isMOBIKEPossibleTo(other, needed)) {
        if (needed) {
            mOBIKEHandoverTo(other, "Lost data transport");
        } else {
            log.logf(fku::level::kInfo, "Lost data transport on %s, but already on transport type %s.",
                     getDataContextTypeName(lost), getDataContextTypeName(transportType_));
        }
        return;
    }
    const int32_t code = lost == kDataContextBB ? kIWLANErrorCellularLost : lost == kDataContextTech ? kIWLANErrorWifiLost : 0;
    if (code != 0) handleSessionDown(status_, code);
}

bool IWLANDataContext::isMOBIKEPossibleTo(DataContextType target) const {
    bool needed = false;
    return isMOBIKEPossibleTo(target, needed) && needed;
}

// True with needed false means that the tunnel is already on target; true with needed true means
// that a move can start. Refusals leave needed false, because it is set only after the last test.
bool IWLANDataContext::isMOBIKEPossibleTo(DataContextType target, bool& needed) const {
    fku::StaticLogger log = logger("isMOBIKEPossibleTo");
    needed = false;
    auto s = settings();
    if ((s && (s->getConnectionMask(true) & kDataConnectionMaskInternet)) || !driver_.isIWLanOverCellularAllowed()) {
        log.log(fku::level::kInfo, "iWLan over Cell is not supported");
        return false;
    }
    if (target == transportType_) {
        log.logf(fku::level::kInfo, "iWLan tunnel is already on %s, no need to handover.", getDataContextTypeName(target));
        return true;
    }
    if (s && !s->isSwitchOverSupported()) {
        log.log(fku::level::kInfo, "switch over is not supported on this context");
        return false;
    }
    if (!session_) {
        log.log(fku::level::kInfo, "No active iWLan session to do MOBIKE handover");
        return false;
    }
    if (status_ != kKXIPSecNotifyIKEStatusConnected) {
        log.logf(fku::level::kInfo, "context is in %s state, cannot do MOBIKE.", KXIPSecNotifyIKEStatusName(status_));
        return false;
    }
    // Mobility is a property of the negotiated session, so configuring it is not enough; a session
    // without it cannot change its address.
    if (!KXIPSecIKEConnectionIsMobile(session_)) {
        log.log(fku::level::kInfo, "MOBIKE is not supported on this session");
        return false;
    }
    if (target == kDataContextTech) {
        if (!wifiAvailable_) {
            log.logf(fku::level::kInfo, "No Wifi to MOBIKE handover to %s", getDataContextTypeName(target));
            return false;
        }
    } else if (target == kDataContextBB) {
        // An empty interface name is the sign that there is no cellular Internet connection; Wi-Fi
        // has a flag of its own for this.
        if (driver_.getCellularInterfaceName().empty()) {
            log.logf(fku::level::kInfo, "Internet Connection not available to MOBIKE handover to %s",
                     getDataContextTypeName(target));
            return false;
        }
    } else {
        return false;
    }
    needed = true;
    return true;
}

// Starts moving the tunnel to the other link. True only means that the move is under way; its
// outcome comes later through reportMOBIKEDone. A failed move is followed by one attempt to
// return, and if that fails too the session is brought down.
bool IWLANDataContext::mOBIKEHandoverTo(DataContextType target, const std::string& reason) {
    fku::StaticLogger log = logger("mOBIKEHandoverTo");
    if (status_ != kKXIPSecNotifyIKEStatusConnected) {
        log.logf(fku::level::kInfo, "context is not in %s state, cannot do MOBIKE.",
                 KXIPSecNotifyIKEStatusName(kKXIPSecNotifyIKEStatusConnected));
        return false;
    }
    if (target == transportType_) {
        log.logf(fku::level::kInfo, "iWLan tunnel is already on %s, no need to handover.", getDataContextTypeName(target));
        return false;
    }
    if (!session_) {
        log.logf(fku::level::kInfo, "No active iWLan session to do MOBIKE handover to %s", getDataContextTypeName(target));
        return false;
    }
    const std::string ifname = target == kDataContextTech ? driver_.getWifiInterfaceName() : driver_.getCellularInterfaceName();
    if (ifname.empty()) {
        log.logf(fku::level::kInfo, "Cannot find outgoing interface for %s", getDataContextTypeName(target));
        return false;
    }
    log.logf(fku::level::kInfo, "MOBIKE handover to %s (%s) for %s", target == kDataContextTech ? "WiFi" : "Cellular",
             ifname.c_str(), reason.c_str());
    // Reasserting still counts as connected for reports and losses, but it blocks a second move
    // and makes handleWifiAvailable and handleInternetDeactivated stand back. It is set after the
    // last refusal, since only the session's outcome leads out of it.
    setStatus(kKXIPSecNotifyIKEStatusReasserting);
    const DataContextType from = transportType_;
    std::weak_ptr<bool> alive = alive_;
    using Attempt = std::function<void(DataContextType, bool)>;
    auto attempt = std::make_shared<Attempt>();
    std::weak_ptr<Attempt> weakAttempt = attempt;
    // The attempt holds itself weakly; a pending completion holds it strongly, so the chain
    // lives exactly as long as a move or the way back is under way.
    const int64_t startMs = kestros::time::wallNanoseconds() / 1000000;
    *attempt = [this, alive, from, weakAttempt, reason, startMs](DataContextType to, bool reverting) {
        std::shared_ptr<Attempt> self = weakAttempt.lock();
        const std::string name = to == kDataContextTech ? driver_.getWifiInterfaceName() : driver_.getCellularInterfaceName();
        logger("startMOBIKEHandoverTo").logf(fku::level::kInfo, "Starting MOBIKE handover to %s", getDataContextTypeName(to));
        KXIPSecIKEStartMOBIKE(session_, name, 0, 4, 2500, 0, queue_,
                              [this, alive, from, to, reverting, self, reason, startMs](bool ok, const Value& info) {
            // The session may have been invalidated while the move was pending; its outcome then
            // no longer matters.
            if (alive.expired() || !session_) return;
            fku::StaticLogger l = logger("mOBIKEHandoverTo");
            // One metric per move; the way back after a failure is part of it.
            if (!reverting) {
                TechDataDriverInterface::MobikeResult result;
                result.pdpId = getPdpId();
                result.reason = reason;
                result.from = from;
                result.to = to;
                result.success = ok;
                result.failure = ok ? std::string() : getKXReasonName(readReasonCode(info));
                result.durationMs = kestros::time::wallNanoseconds() / 1000000 - startMs;
                driver_.submitMobikeMetric(result);
            }
            if (ok) {
                if (reverting) {
                    l.logf(fku::level::kInfo, "Recovered from MOBIKE failure, back to %s now", getDataContextTypeName(to));
                } else {
                    l.logf(fku::level::kInfo, "MOBIKE handover from %s to %s succeeded.", getDataContextTypeName(from),
                           getDataContextTypeName(to));
                }
                // Updated only on success, so after a failed attempt both still describe the old
                // link. status_ is not touched here: it returns to Connected with the session's
                // own notification.
                transportType_ = to;
                plist::Dictionary ike(ike_);
                ike.set("OutgoingInterface", to == kDataContextTech ? driver_.getWifiInterfaceName()
                                                                    : driver_.getCellularInterfaceName());
                ike_ = ike;
                if (interface_) KXVirtualInterfaceSetDelegateInterface(interface_, ike_.getString("OutgoingInterface").value_or(""));
                postState(to == kDataContextTech ? "MOBIKE handover to WiFi" : "MOBIKE handover to Cellular");
                // Back where it started after a failed move: the hand-over did not happen.
                context_.reportMOBIKEDone(!reverting);
                return;
            }
            l.logf(fku::level::kInfo, "MOBIKE %s failed with %d", reverting ? "revert" : "move", readReasonCode(info));
            // The way back is tried once and only if the old link still exists. Example: a move
            // from Wi-Fi to cellular fails while Wi-Fi is available, so the attempt runs again
            // with Wi-Fi and reverting set; a second failure falls through to the disconnect.
            const bool fromUsable = from == kDataContextTech ? wifiAvailable_ : !driver_.getCellularInterfaceName().empty();
            if (!reverting && fromUsable && self) {
                l.logf(fku::level::kInfo, "MOBIKE handover from %s to %s failed, MOBIKE back to %s.",
                       getDataContextTypeName(from), getDataContextTypeName(to), getDataContextTypeName(from));
                (*self)(from, true);
                return;
            }
            // Neither the move nor the way back worked.
            if (reverting) {
                l.logf(fku::level::kInfo, "Trying to revert back to %s from MOBIKE failure, but still failed, disconnect",
                       getDataContextTypeName(to));
            }
            // The hand-over is answered before the session goes down. The status normally still
            // reads Reasserting, so handleSessionDown treats this as the loss of a running tunnel
            // and may offer it to the other context.
            context_.reportMOBIKEDone(false);
            handleSessionDown(status_, kIWLANErrorStartFailed);
        });
    };
    (*attempt)(target, false);
    return true;
}

// True means that this context has work to finish and will call lowPowerDoneForContext later;
// false means that there is nothing to wait for. A second entry during the same cycle answers true
// without queuing the work again.
bool IWLANDataContext::handleEnterLowPower() {
    fku::StaticLogger log = logger("handleEnterLowPower");
    inLowPower_ = true;
    if (handlingLowPower_) return true;
    const bool running = status_ == kKXIPSecNotifyIKEStatusConnecting || isConnectedLike(status_);
    // Only an IMS tunnel over Wi-Fi needs this, and only where the Wi-Fi hardware cannot wake the
    // device. Any other tunnel is left as it is.
    if (!settings() || !servesIMS() || !session_ || transportType_ != kDataContextTech || driver_.isWoWSupported() ||
        !running)
        return false;
    log.log(fku::level::kInfo, "WoW is not supported, treat low power mode as network disconnected");
    handlingLowPower_ = true;
    std::weak_ptr<bool> alive = alive_;
    // The status is read when the step runs: the session may have ended, or low power with it.
    queue_->async([this, alive] {
        if (alive.expired() || !handlingLowPower_) return;
        if (!session_ || status_ == kKXIPSecNotifyIKEStatusInvalid) {
            shouldDoneLowPower();
            return;
        }
        handleSessionDown(status_, kIWLANErrorLowPower);
    });
    return true;
}

void IWLANDataContext::handleExitLowPower() {
    inLowPower_ = false;
    // The driver abandons the cycle: nothing waits for this context any more.
    handlingLowPower_ = false;
    if (settings() && servesIMS()) {
        logger("handleExitLowPower").log(fku::level::kInfo, "notifify SD to exit low power mode");
        driver_.controlServiceOnLowPower(false);
    }
    // After sleep it is unknown whether the peer still holds the tunnel, so it is probed. Passing
    // false keeps a good answer from stretching the keep-alive interval.
    sendKeepAlive(false);
}

// Probes the peer with a dead peer detection packet. waitingForKeepAlive_ is shared with
// handleSessionDown: whichever learns of the missing answer first shortens the interval and clears
// the flag, so one lost probe counts once.
void IWLANDataContext::sendKeepAlive(bool fromScheduler) {
    fku::StaticLogger log = logger("sendKeepAlive");
    if (!session_ || status_ != kKXIPSecNotifyIKEStatusConnected) {
        log.log(fku::level::kInfo, "no connected session");
        return;
    }
    waitingForKeepAlive_ = true;
    std::weak_ptr<bool> alive = alive_;
    auto t = copyMergedTechSettings();
    // The carrier's settings may override both values. Without them the probe is retried up to 4
    // times with a timeout of 5000 milliseconds.
    const int32_t retries = t ? static_cast<int32_t>(t->getInt("YVKeepAliveMaxRetries").value_or(4)) : 4;
    const int32_t timeout = t ? static_cast<int32_t>(t->getInt("YVKeepAliveRetryTimeoutMilliSeconds").value_or(5000)) : 5000;
    log.log(fku::level::kInfo, "sending keep alive\n.");
    KXIPSecIKESendDeadPeerDetectionPacket(session_, retries, timeout, 0, queue_, [this, alive, fromScheduler](int32_t result) {
        if (alive.expired()) return;
        logger("sendKeepAlive").logf(fku::level::kInfo, "dead peer detection answered %d", result);
        // Only the scheduler's own probes stretch the interval; any unanswered probe shortens it.
        if (result == 0 && fromScheduler) driver_.growKeepAliveInterval(getPdpId());
        else if (result != 0 && waitingForKeepAlive_) driver_.shrinkKeepAliveInterval(getPdpId());
        waitingForKeepAlive_ = false;
    });
}

// The cellular counterpart of the Wi-Fi loss: it concerns only a tunnel that runs over cellular,
// and a move under way is left to finish by itself.
void IWLANDataContext::handleInternetDeactivated() {
    fku::StaticLogger log = logger("handleInternetDeactivated");
    if (transportType_ == kDataContextTech) {
        log.log(fku::level::kInfo, "Not over Cellular, ignore Internet deactivated event.");
        return;
    }
    if (status_ == kKXIPSecNotifyIKEStatusConnecting || status_ == kKXIPSecNotifyIKEStatusConnected) {
        log.log(fku::level::kInfo, "Internet Context down");
        handleTransportationLost(kDataContextBB);
    } else if (status_ == kKXIPSecNotifyIKEStatusReasserting) {
        log.log(fku::level::kInfo, "in process of MOBIKE handover, ignore Internet deactivated event.");
    }
}

// Only the withdrawal of the permission matters; granting it starts nothing here. A tunnel with
// settings but without an IMS connection is left alone. The others end with the same code as a
// lost cellular link, without trying a move to Wi-Fi first.
void IWLANDataContext::handleUserAllowsIWLanOverCellularChanged(bool allowed) {
    if (allowed) return;
    fku::StaticLogger log = logger("handleUserAllowsIWLanOverCellularChanged");
    if (transportType_ == kDataContextTech) {
        log.log(fku::level::kInfo, "Not over cellular, ignore iWLan disallowed over cellular data event");
        return;
    }
    if (settings() && !servesIMS()) {
        log.log(fku::level::kInfo, "Not for IMS, ignore iWLan disallowed over cellular data event");
        return;
    }
    if (!session_) {
        log.log(fku::level::kInfo, "No active iWLan session, ignore iWLan disallowed over cellular data event");
        return;
    }
    if (status_ == kKXIPSecNotifyIKEStatusConnecting || isConnectedLike(status_)) {
        log.log(fku::level::kInfo, "User disallows iWLan over cellular data");
        handleSessionDown(status_, kIWLANErrorCellularLost);
    }
}

// Ends the tunnel only if the change touches one of its own connections: a mask without a common
// bit leaves it running. Allowing the connections again does not start a tunnel from here.
void IWLANDataContext::iWLanPolicyChanged(uint32_t mask, bool allowed) {
    if (allowed) return;
    auto s = settings();
    if (!s || !(mask & s->getConnectionMask(true)) || !session_) return;
    if (status_ == kKXIPSecNotifyIKEStatusConnecting || isConnectedLike(status_)) {
        logger("iWLanPolicyChanged").log(fku::level::kInfo, "iWLan policy changed to not allowed, treat it as network disconnected");
        handleSessionDown(status_, kIWLANErrorPolicy);
    }
}

// A higher number means a higher priority. No Wi-Fi gives 1, no settings or another preferred link
// gives 10, a preference for this link gives 11 and a forced one gives 12.
uint32_t IWLANDataContext::getContextPriority() const {
    if (!wifiAvailable_) return 1;
    auto s = settings();
    if (!s) return 10;
    bool forced = false;
    if (s->getPreferredLinkType(forced) != kDataContextTech) return 10;
    logger("getContextPriority").logf(fku::level::kInfo, "Same as %s link type, high priority", forced ? "forced" : "preferred");
    return forced ? 12 : 11;
}

// The address texts outlive a deactivation, since only the next configuration list clears them.
// The connected bit therefore decides whether an address is valid and may be given out.
std::string IWLANDataContext::getIPAddress(int32_t family) const {
    if (family == kDataProtocolFamilyIPv4) return (connectedFamilies_ & 1u) ? ipv4Address_ : std::string();
    if (family == kDataProtocolFamilyIPv6) return (connectedFamilies_ & 2u) ? ipv6Address_ : std::string();
    // A caller's error: the daemon goes on with no address.
    logger("getIPAddress").logf(fku::level::kInfo, "\n**********\n   ASSERT\n %s\n**********", "called with wrong Family");
    return {};
}

// A family that the server assigned but nobody requested is not listed, and nothing is active
// outside the Connected and Reasserting states.
DataProtocolFamily IWLANDataContext::getActiveFamilies() const {
    return static_cast<DataProtocolFamily>(isConnectedLike(status_) ? (requested_ & connectedFamilies_) : 0u);
}

// Failing data alone does not bring the tunnel down. The peer is probed instead, and false keeps a
// good answer from stretching the keep-alive interval.
void IWLANDataContext::processDataTransferFailure() {
    logger("processDataTransferFailure").logf(fku::level::kInfo, "pdp=%d, interface=%s", getPdpId(), interfaceName_.c_str());
    sendKeepAlive(false);
}

void IWLANDataContext::dumpState() const {
    fku::StaticLogger log = makeStaticLogger("DATA:");
    auto yes = [](bool b) { return b ? "true" : "false"; };
    // The DNS lists hold between zero and two servers, so a missing entry prints as empty text.
    auto dns = [](const std::vector<std::string>& list, size_t i) { return i < list.size() ? list[i] : std::string(); };
    std::string interfaces;
    for (const std::string& name : activeInterfaces_) interfaces += name + ",";
    const std::string lines[] = {
        std::string("\tfStatus=") + KXIPSecNotifyIKEStatusName(status_) + "\n",
        std::string("\tfInDNSResolving=") + yes(inDNSResolving_) + "\n",
        "\tfIPV4Address=" + ipv4Address_ + ", fIPV4NetMask=" + ipv4Netmask_ + ", fIPV4Dns[0]=" + dns(ipv4Dns_, 0) +
            ", fIPV4Dns[1]=" + dns(ipv4Dns_, 1) + "\n",
        "\tfIPV6Address=" + ipv6Address_ + ", fIPV6NetMask=" + ipv6Netmask_ + ", fIPV6Dns[0]=" + dns(ipv6Dns_, 0) +
            ", fIPV6Dns[1]=" + dns(ipv6Dns_, 1) + "\n",
        std::string("\tfWiFiAvailable=") + yes(wifiAvailable_) + ", fWaitingForKeepAliveReponse=" + yes(waitingForKeepAlive_) +
            ", fInDisconnectingHandover=" + yes(inDisconnectingHandover_) + ", fInHandlingLowPower=" + yes(handlingLowPower_) +
            ", \n",
        "\tfActiveInterfaceName=" + activeInterfaceName_ + ", fActiveInterfaces={" + interfaces + "}\n",
    };
    for (const std::string& line : lines) log.logf(fku::level::kInfo, "%s", line.c_str());
}
