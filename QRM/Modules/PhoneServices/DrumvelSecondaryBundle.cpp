// The relay-calling secondary's local carrier bundle: the primary's bundle root with the Wi-Fi
// data path ("TechSettings") and the IMS stack ("IMSConfig") rewritten for this device, the IMS
// identities (IMSInfo), the client and CA certificates in the keychain, and the accessors the rest
// of the daemon reads them through from any queue.
#include "QRM/Modules/PhoneServices/DrumvelSecondaryControl.h"
#include "QRM/Modules/Data/DataSettings.h"
#include "QRM/Modules/PhoneServices/PhoneServicesControl.h"
#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleTypes.h"

using kestros::plist::Value;

namespace {

constexpr auto kLevel = fku::level::kInfo;

// The "ps.dvs:" prefix is the same one that method() in the control uses, so lines from both
// halves of the class carry one family of logger names.
fku::StaticLogger logger(const char* name) { return makeStaticLogger(std::string("ps.dvs:") + name); }

// Every occurrence; whether there was one.
bool replaceAll(std::string& text, const std::string& token, const std::string& with) {
    bool replaced = false;
    // The search resumes behind the inserted text, so a replacement that itself contains the token
    // is not expanded again and the loop ends. Replacing "x" with "xx" in "x" gives "xx": the hit
    // is at 0, the next search starts at 2 and finds nothing. The token must not be empty, since
    // an empty one matches at any position.
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + with.size())) {
        text.replace(at, token.size(), with);
        replaced = true;
    }
    return replaced;
}

}  // namespace

// Two outcomes: the configuration is compiled, published and stored, or the provisioning is torn
// down. Whatever keeps the first from completing (apply false, no cfg, no connectivity data, no
// bundle) leaves applied false and runs the teardown, so a failed apply ends like a removal.
// fMutex must not be held by the caller, since it is taken here and in the helpers.
void DrumvelSecondaryControl::applyNewConfiguration(bool apply, const Record& cfg) {
    auto log = logger("applyNewConfiguration");
    bool applied = false;
    if (apply && cfg) {
        const Value* common = cfg->get("imsCommonCredentials");
        std::optional<ConnectivityInfo> connectivity;
        if (common && common->isDictionary()) phoneservices::readConnectivityInfo(*common, connectivity);
        else FKU_LOG(log, kLevel) << "ims common credentials are unavailable";
        if (connectivity) {
            std::optional<std::string> subject;
            // The certificate exists only after a set-provisioning answer that carried one.
            // Without it subject stays empty, no LocalCertificate is written, and
            // compileIWLanConfig falls back to the subscriber id for the local identity.
            if (fSetProvisioningResultData && fSetProvisioningResultData->certificate) {
                subject = installClientCertificates(*fSetProvisioningResultData->certificate);
                FKU_LOG(log, kLevel) << "certificate subj: '" << subject.value_or("not present") << "'";
            }
            auto caName = installCACertificates(*cfg);
            if (caName) FKU_LOG(log, kLevel) << "CA name: '" << *caName << "'";
            // The compile step also fills fImsInfo as a side effect, taking fMutex for that
            // itself. It therefore has to run before the block below, which serializes fImsInfo,
            // and outside that block's lock.
            Record bundle = compileLocalCBAndIMSInfo(*cfg, subject, caName, *connectivity);
            if (!bundle) {
                FKU_LOG(log, kLevel) << "Unable to compile CB - bailout";
            } else {
                std::optional<Value> info;
                {
                    // The bundle is published and the identities are serialized under one lock;
                    // the storage writes follow after it is released, so readers on other queues
                    // do not wait for them.
                    std::lock_guard l(fMutex);
                    fCarrierBundle = bundle;
                    info = phoneservices::writeDrumvelIMSInfo(fImsInfo);
                }
                auto storage = PhoneServicesStorage::instance();
                // A bundle without its IMS section (so without identities) still applies; at the
                // next start it is not restored, since only the two together are.
                const bool stored = storage->setValue(std::string(kCarrierBundleKey), bundle, true);
                // The second write comes first in the condition, so it is attempted even when the
                // bundle's write failed. A failure is logged but does not undo the provisioning,
                // which stays in force in memory.
                if (!storage->setValue(std::string(kIMSInfoKey), info, true) || !stored)
                    FKU_LOG(log, fku::level::kError) << "provisioning not stored";
                FKU_LOG(log, kLevel) << "Drumvel provisioning applied";
                applied = true;
            }
        }
    }
    // Teardown, for a requested removal as well as for a failed apply. Memory, the store and the
    // set-provisioning answer are all cleared of the identities, so that a later compile cannot
    // pick up the old ones.
    if (!applied) {
        {
            std::lock_guard l(fMutex);
            fImsInfo.reset();
            // The bundle in memory stays while the identities go: copyCBDictionary and
            // copyCBValue_safe still answer from it, but copyIMSInfo_safe and copyIMSAPN give
            // nothing without fImsInfo. The _noLock form is needed because fMutex is already held
            // here.
            if (fCarrierBundle) setupBasicCarrierBundle_noLock(*fCarrierBundle);
        }
        auto storage = PhoneServicesStorage::instance();
        storage->setValue(std::string(kCarrierBundleKey), std::nullopt);
        storage->setValue(std::string(kIMSInfoKey), std::nullopt);
        fSetProvisioningResultData.reset();
        FKU_LOG(log, kLevel) << "Drumvel provisioning " << (apply ? "cannot be applied" : "removed");
    }
    fProvisioningApplied = applied;
    // The flag is stored as true or cleared, not stored as false. init_sync takes anything but a
    // stored true as not applied.
    PhoneServicesStorage::instance()->setValue(std::string(kProvisioningAppliedKey),
                                               applied ? std::optional<Value>(Value(true)) : std::nullopt);
    // Told on removal too, and after the lock is released: a listener that reads the bundle back
    // through the accessors takes fMutex itself.
    fireBundleChanged(int(BundleChangeType::kBundleChangeTypeUpdate));
}

// Pairs the device's certificate with the private key held in fIdentityKeys and saves both as one
// identity. The first certificate of the PEM text is the device's own and gives the subject
// returned; the ones after it are its chain. The subject becomes the IKE LocalCertificate name and
// the preferred local identifier.
std::optional<std::string> DrumvelSecondaryControl::installClientCertificates(const std::string& pem) {
    auto log = logger("installClientCertificates");
    auto list = nimbrel::addCertificateFromPEM(pem);
    if (!list || list->empty()) {
        FKU_LOG(log, kLevel) << "failed to convert certificate from PEM";
        return std::nullopt;
    }
    const std::string subject = nimbrel::copySubjectSummary(list->front());
    if (subject.empty()) {
        FKU_LOG(log, kLevel) << "certificate subj is not in place";
        return std::nullopt;
    }
    FKU_LOG(log, kLevel) << "certificate subj: " << subject;
    // A certificate without its private key cannot serve as an identity. Returning none makes the
    // caller compile the bundle as if no certificate had been issued.
    if (!fIdentityKeys || !fIdentityKeys->privateKey) {
        FKU_LOG(log, kLevel) << "identity private key is missing";
        return std::nullopt;
    }
    const bool saved = nimbrel::saveIdentity(kDrumvelIdentityLabel, list->front(), *fIdentityKeys->privateKey);
    FKU_LOG(log, kLevel) << "identity installation " << (saved ? "success" : "failure");
    if (saved && list->size() > 1) {
        // Only the certificates behind the first go here: for a PEM text with three, the second
        // and third are saved as chain entries. A single certificate skips this step.
        auto chain = std::make_shared<std::vector<kestros::security::Certificate>>(list->begin() + 1, list->end());
        std::vector<std::string> names;
        nimbrel::saveCertificate(chain, names);
        for (const auto& n : names) FKU_LOG(log, kLevel) << "installed as chain: " << n;
    }
    return subject;
}

// Saves all the certificates of "ePdgCACert" and returns the subject of the first, which
// compileIWLanConfig writes as RemoteCertificateAuthorityName. With no data or unreadable PEM it
// returns none, and the authority name already in the primary's IKE section is left as it is.
std::optional<std::string> DrumvelSecondaryControl::installCACertificates(const Value& cfg) {
    auto data = cfg.getData("ePdgCACert");
    if (!data) return std::nullopt;
    auto list = nimbrel::addCertificateFromPEM(std::string(data->begin(), data->end()));
    if (!list || list->empty()) return std::nullopt;
    const std::string name = nimbrel::copySubjectSummary(list->front());
    std::vector<std::string> names;
    nimbrel::saveCertificate(list, names);
    for (const auto& n : names) FKU_LOG(logger("installCACertificates"), kLevel) << "installed ca certificates: " << n;
    return name;
}

// Starts from a copy of the primary's "CBRoot" and replaces only TechSettings and IMSConfig, so
// the other sections pass through unchanged. A missing root is the one failure; a missing section
// is logged and the bundle is still returned. When IMSConfig is missing, compileIMSInfo does not
// run and no identities are produced.
DrumvelSecondaryControl::Record DrumvelSecondaryControl::compileLocalCBAndIMSInfo(
    const Value& cfg, const std::optional<std::string>& subject, const std::optional<std::string>& caName,
    const ConnectivityInfo& connectivity) {
    auto log = logger("compileLocalCBAndIMSInfo");
    const Value* root = cfg.get("CBRoot");
    if (!root || !root->isDictionary()) {
        FKU_LOG(log, kLevel) << "missing CB in nimbrel - bailout";
        return std::nullopt;
    }
    kestros::plist::Dictionary bundle(*root);
    if (const Value* tech = root->get("TechSettings"); tech && tech->isDictionary()) {
        if (auto compiled = compileIWLanConfig(*tech, subject, caName, connectivity)) bundle.set("TechSettings", *compiled);
        else FKU_LOG(log, kLevel) << "failed to create TechSettings override ";
    } else {
        FKU_LOG(log, kLevel) << "missing TechSettings in CB";
    }
    if (const Value* ims = root->get("IMSConfig"); ims && ims->isDictionary()) {
        bundle.set("IMSConfig", compileIMSInfo(cfg, *ims));
    } else {
        FKU_LOG(log, kLevel) << "missing IMSConfig in CB";
    }
    return bundle.freeze();
}

// Rewrites the "IKE" dictionary inside TechSettings for this device and leaves the other keys
// alone. Each field is overwritten only when there is a value for it, so what the primary sent
// serves as the default.
DrumvelSecondaryControl::Record DrumvelSecondaryControl::compileIWLanConfig(const Value& tech,
                                                                            const std::optional<std::string>& subject,
                                                                            const std::optional<std::string>& caName,
                                                                            const ConnectivityInfo& connectivity) {
    kestros::plist::Dictionary result(tech);
    const Value* ikeIn = tech.get("IKE");
    // A missing or wrongly typed IKE entry becomes an empty dictionary, so the overrides below
    // still have somewhere to go.
    kestros::plist::Dictionary ike(ikeIn && ikeIn->isDictionary() ? *ikeIn : Value::dictionary({}));
    std::optional<std::string> localId = subject;
    if (!localId && fIndividualCredentials && fIndividualCredentials->subscriberId)
        localId = fIndividualCredentials->subscriberId;
    if (localId) {
        // The existing LocalIdentifier may be a template. With "id-$subscriber-id" and a local id
        // of "A1" the result is "id-A1". A text without the placeholder is not kept: the plain
        // local id replaces it.
        if (const Value* current = ike.get("LocalIdentifier"); current && current->isString()) {
            std::string text = current->stringValue();
            if (replaceAll(text, "$subscriber-id", *localId)) localId = text;
        }
        ike.set("LocalIdentifier", Value(*localId));
    } else {
        FKU_LOG(logger("compileIWLanConfig"), kLevel) << "No LocalIdentifier created";
    }
    // The pointer stays null unless credentialsPresent() holds, so the dereference of the nested
    // optionals happens only behind that check.
    const IMSCredentialsInfo* ims = credentialsPresent() ? &*fIndividualCredentials->imsIndividualCredentials : nullptr;
    if (ims && ims->apn) ike.set("RemoteIdentifier", Value(*ims->apn));
    if (subject) ike.set("LocalCertificate", Value(*subject));
    if (fIndividualCredentials && fIndividualCredentials->gatewayUsername)
        ike.set("Username", Value(*fIndividualCredentials->gatewayUsername));
    if (fIndividualCredentials && fIndividualCredentials->gatewayPassword)
        ike.set("Password", Value(*fIndividualCredentials->gatewayPassword));
    if (caName) ike.set("RemoteCertificateAuthorityName", Value(*caName));
    // getBool gives an optional, so comparing with != true treats a missing flag like false: the
    // entitlement server's gateway is used unless the carrier bundle plainly forbids it. Address
    // and certificate hostname are set together so that both name the same gateway.
    if (connectivity.gatewayAddress && tech.getBool("DoNotUseEPDGFromEntitlements") != true) {
        ike.set("RemoteAddress", Value(*connectivity.gatewayAddress));
        ike.set("RemoteCertificateHostname", Value(*connectivity.gatewayAddress));
    }
    if (connectivity.authType) {
        if (const Value* proposals = ike.get("Proposals"); proposals && proposals->isArray()) {
            kestros::plist::Array updated;
            // The array is rebuilt because values are immutable. Entries that are not dictionaries
            // are copied as they are, which keeps the count and order of the proposals.
            for (const Value& p : proposals->elements()) {
                if (!p.isDictionary()) {
                    updated.append(p);
                    continue;
                }
                kestros::plist::Dictionary d(p);
                d.set("EAPMethod", Value(*connectivity.authType));
                updated.append(d.freeze());
            }
            ike.set("Proposals", updated.freeze());
        }
    }
    result.set("IKE", ike.freeze());
    return result.freeze();
}

// Returns the rewritten IMSConfig and, as its second result, fills fImsInfo and the device record.
// Without individual credentials or their IMS part it returns the section unchanged and writes
// neither.
Value DrumvelSecondaryControl::compileIMSInfo(const Value& cfg, const Value& imsConfig) {
    auto log = logger("compileIMSInfo");
    FKU_LOG(log, kLevel) << "IMSConfig received with " << imsConfig.size() << " key(s)";
    kestros::plist::Dictionary result(imsConfig);
    const Value* signaling = imsConfig.get("Signaling");
    if (!fIndividualCredentials) {
        FKU_LOG(log, kLevel) << "fIndividualCredentials is invalid";
        return result.freeze();
    }
    if (!fIndividualCredentials->imsIndividualCredentials) {
        FKU_LOG(log, kLevel) << "ims credentials are not present";
        return result.freeze();
    }
    const IMSCredentialsInfo& ims = *fIndividualCredentials->imsIndividualCredentials;
    if (ims.pcscfAddress) {
        // The section is read from result and extended, so the other Voxlane keys survive; a
        // missing or wrongly typed section starts empty.
        const Value* section = result.get("Voxlane");
        kestros::plist::Dictionary voxlane(section && section->isDictionary() ? *section : Value::dictionary({}));
        voxlane.set("pcscf", Value(*ims.pcscfAddress));
        result.set("Voxlane", voxlane.freeze());
        FKU_LOG(log, kLevel) << "PCSCF address [" << *ims.pcscfAddress << "] override from getProvisioning applied";
    }
    IMSInfo info;
    info.allowNoDNS = true;
    const auto& r = fSetProvisioningResultData;
    info.imsi = ims.imsi.value_or("");
    // Identities follow one order of preference: the set-provisioning answer, then the individual
    // credentials. The public identity has a third source, the main configuration's "impu" list,
    // the only one that can yield several entries; its elements that are not strings are skipped.
    info.impi = r && r->imsPrivateIdentity ? *r->imsPrivateIdentity : ims.username.value_or("-missing-impi-");
    if (r && r->imsPublicIdentity) info.impuList = {*r->imsPublicIdentity};
    else if (ims.impu) info.impuList = {*ims.impu};
    else if (const Value* list = cfg.get("impu"); list && list->isArray())
        for (const Value& v : list->elements())
            if (v.isString()) info.impuList.push_back(v.stringValue());
    info.mdn = cfg.getString(drumvel::kPhoneNumberKey).value_or("");
    const bool sig = signaling && signaling->isDictionary();
    info.realm = ims.sipUri ? *ims.sipUri : (sig ? signaling->getString("outgoingDomain").value_or("") : "");
    info.apn = ims.apn.value_or("");
    // The mask is used as it stands and falls back to 1 without a Signaling section or key.
    // copyIMSAPN later hands the same number out as all three of its protocol masks, so a mask of
    // 3 here becomes 3 in each.
    info.ipVer = sig && signaling->getUInt("AllowedPdpTypeMask") ? uint32_t(*signaling->getUInt("AllowedPdpTypeMask")) : 1;
    // Without a password the registration gets a placeholder that no server accepts.
    info.password = ims.password.value_or("~no-ims-credential");
    info.allowNoDNS = sig ? signaling->getBool("AllowNoDNS").value_or(true) : true;
    info.mcc = cfg.getString(drumvel::kCarrierMCCKey).value_or("");
    info.mnc = cfg.getString("carrierMNC").value_or("");
    const std::string impu = info.impuList.empty() ? std::string() : info.impuList.front();
    {
        // The record is built in a local and published in one assignment, so a reader on another
        // queue sees either the old identities or the complete new ones. The lock ends before
        // updateDeviceRecord is called.
        std::lock_guard l(fMutex);
        fImsInfo = info;
    }
    // Turns an empty text into none, so that a missing identity is not passed on as an empty one.
    auto given = [](const std::string& s) { return s.empty() ? std::nullopt : std::optional<std::string>(s); };
    updateDeviceRecord(std::nullopt, given(info.impi), given(impu), given(info.imsi), std::nullopt);
    return result.freeze();
}

void DrumvelSecondaryControl::setupBasicCarrierBundle(const Value& bundle) {
    std::lock_guard l(fMutex);
    setupBasicCarrierBundle_noLock(bundle);
}

// The caller must hold fMutex; setupBasicCarrierBundle is the form that takes it.
void DrumvelSecondaryControl::setupBasicCarrierBundle_noLock(const Value& bundle) {
    fCarrierBundle = bundle;
    FKU_LOG(logger("setupBasicCarrierBundle"), kLevel) << "Setup basic carrier bundle dictionary with "
                                                       << bundle.size() << " section(s)";
}

// None for a missing bundle, a missing key and a value that is not a dictionary alike; the caller
// cannot tell these apart.
DrumvelSecondaryControl::Record DrumvelSecondaryControl::copyCBDictionary(const std::string& key) const {
    std::lock_guard l(fMutex);
    if (!fCarrierBundle) return std::nullopt;
    const Value* v = fCarrierBundle->get(key);
    if (!v || !v->isDictionary()) return std::nullopt;
    return *v;
}

// Walks the bundle one key at a time and returns the value at the end of the path, or fallback.
// For {"IMSConfig", "Signaling", "AllowNoDNS"} it takes three steps; if "Signaling" is absent, the
// third finds a null pointer and stops. An empty path gives fallback, not the whole bundle.
DrumvelSecondaryControl::Record DrumvelSecondaryControl::copyCBValue_safe(const std::vector<std::string>& path,
                                                                          const Record& fallback) const {
    std::lock_guard l(fMutex);
    const Value* found = nullptr;
    if (fCarrierBundle && !path.empty()) {
        const Value* at = fCarrierBundle.operator->();
        for (const auto& key : path) {
            if (!at || !at->isDictionary()) {
                at = nullptr;
                break;
            }
            at = at->get(key);
        }
        found = at;
    }
    // Values are immutable and shared: the copy handed out cannot change the bundle.
    std::string keys;
    for (const auto& key : path) keys += (keys.empty() ? "" : ", ") + key;
    FKU_LOG(logger("copyCBValue_safe"), fku::level::kDebug)
        << "copyCBValue_safe, " << (fCarrierBundle ? "with CB, " : "no CB, ") << "[" << keys << "], value from "
        << (found ? "CB" : "default");
    if (found) return *found;
    return fallback;
}

DrumvelSecondaryControl::Record DrumvelSecondaryControl::copyIMSConfigValue(const std::vector<std::string>& path,
                                                                            const Record& fallback) const {
    // The section name goes in front, so {"CarrierName"} is looked up as {"IMSConfig",
    // "CarrierName"} and an empty path yields the whole section.
    std::vector<std::string> full{"IMSConfig"};
    full.insert(full.end(), path.begin(), path.end());
    return copyCBValue_safe(full, fallback);
}

// Hands the identities out only while the service is on (status 1), even if they are already
// provisioned. On false, out is left untouched.
bool DrumvelSecondaryControl::copyIMSInfo_safe(IMSInfo& out) const {
    std::lock_guard l(fMutex);
    if (fServiceStatus != 1) return false;
    if (!fImsInfo) {
        FKU_LOG(logger("copyIMSInfo_safe"), kLevel) << "fImsInfo is not present";
        return false;
    }
    // The identities by their short hash only; the password not at all.
    const IMSInfo& i = *fImsInfo;
    auto log = logger("copyIMSInfo_safe");
    FKU_LOG(log, kLevel) << "imsi:'" << drumvel::redactedId(i.imsi) << "', impi:'" << drumvel::redactedId(i.impi)
                         << "', mdn:'" << drumvel::redactedId(i.mdn) << "', realm:'" << i.realm << "', apn:'" << i.apn
                         << "', ip:" << i.ipVer << ", allowNoDNS:" << (i.allowNoDNS ? "true" : "false")
                         << ", mcc:" << i.mcc << ", mnc:" << i.mnc;
    for (size_t n = 0; n < i.impuList.size(); ++n)
        FKU_LOG(log, kLevel) << "impu." << n << ":'" << drumvel::redactedId(i.impuList[n]) << "'";
    out = *fImsInfo;
    return true;
}

// Describes the IMS access point for a mask that includes the IMS bit: 0x20001 qualifies, 0x1
// gives null. Status and identities are checked under the same lock as they are read, so a
// concurrent teardown cannot remove them in between. The caller owns the new record.
std::shared_ptr<APNInfo> DrumvelSecondaryControl::copyIMSAPN(uint32_t connectionMask) const {
    constexpr uint32_t kIMSConnection = 0x20000;
    if (!(connectionMask & kIMSConnection)) return nullptr;
    std::lock_guard l(fMutex);
    if (fServiceStatus != 1 || !fImsInfo) return nullptr;
    auto apn = std::make_shared<APNInfo>();
    apn->source = APNInfo::kSpecial;
    apn->name = fImsInfo->apn;
    apn->authType = "PAP";
    apn->typeMask = kIMSConnection;
    apn->techTypeMask = kIMSConnection;
    apn->allowedProtocolMask = fImsInfo->ipVer;
    apn->allowedProtocolMaskInRoaming = fImsInfo->ipVer;
    apn->defaultProtocolMask = fImsInfo->ipVer;
    apn->allowNoDNS = fImsInfo->allowNoDNS;
    apn->supportSwitchOver = true;
    return apn;
}
