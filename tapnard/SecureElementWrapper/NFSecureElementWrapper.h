#pragma once
// The daemon's one way to the embedded secure element: frames smart card commands, sends them
// through the controller's secure element handle and wraps every answer. On that core sit the
// security domain reads, the remote administration state report and the contactless registry
// operations (listing applets, making them selectable or not, marking them for deletion).
//
// Every operation runs on the caller's thread and blocks until the secure element answers. The
// wrapper has no lock of its own: the session that owns the secure element calls it one at a
// time; only the cached applet list is read and replaced as a whole from any thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/base/Object.h"
#include "kestros/nfc/NFTLV.h"
#include "kestros/plist/Value.h"
#include "tapnard/HardwareManager/NFHardwareManagerError.h"
#include "tapnard/HardwareManager/NFSecureElementHandleInterface.h"
#include "tapnard/QPC/Objects/NFApplet.h"
#include "tapnard/SecureElementWrapper/NFResponseAPDU.h"
#include "tapnard/SecureElementWrapper/NFSecureElementWrapperDelegate.h"

namespace tapnard {

using NFAppletList = std::vector<std::shared_ptr<NFApplet>>;

// The codes of the daemon's error table that the wrapper's operations return: the table's own
// values, so the two cannot drift apart.
enum NFSecureElementResult : uint32_t {
    NFSecureElementResultSuccess = kNFResultSuccess,
    NFSecureElementResultUnknownError = kNFResultUnknownError,
    NFSecureElementResultInvalidParameter = kNFResultInvalidParameter,
    NFSecureElementResultCommandError = kNFResultCommandError,
    NFSecureElementResultRestrictedMode = kNFResultRestrictedMode,
};

// Well-known application identifiers: the card owner's root security domain, the controlling
// authority security domain and the contactless registry service.
inline const kestros::plist::Bytes kNFISDAid = {0xA0, 0x00, 0x00, 0x01, 0x51, 0x00, 0x00, 0x00};
inline const kestros::plist::Bytes kNFCASDAid = {0xA0, 0x00, 0x00, 0x01, 0x51, 0x53,
                                                 0x50, 0x43, 0x41, 0x53, 0x44, 0x00};
inline const kestros::plist::Bytes kNFCRSAid = {0xA0, 0x00, 0x00, 0x01, 0x51, 0x43, 0x52, 0x53, 0x00};

// The free memory the selected security domain reports.
struct NFSecureElementMemory {
    uint32_t persistentMemory = 0;
    uint32_t clearOnResetMemory = 0;
    uint32_t clearOnDeselectMemory = 0;
    uint32_t availableIndicies = 0;
};

// The in-app payment records (QPC/Objects).
class NFECommercePaymentRequest;
class NFECommercePaymentResponse;

class NFSecureElementWrapper : public kestros::Object {
public:
    using Bytes = kestros::plist::Bytes;

    // The frame's length byte covers the data and the whole frame stays within 255 bytes, so
    // longer command data is refused before anything is sent.
    static constexpr size_t kMaxCommandDataLength = 249;
    // A registry that keeps asking for another GET STATUS round is cut off after this many.
    static constexpr int kMaxRegistryRounds = 64;

    static std::shared_ptr<NFSecureElementWrapper> initWithHandle(std::shared_ptr<NFSecureElementHandleInterface> handle);
    explicit NFSecureElementWrapper(std::shared_ptr<NFSecureElementHandleInterface> handle);

    const std::shared_ptr<NFSecureElementHandleInterface>& handle() const { return handle_; }
    // Not owned: the delegate outlives the wrapper or clears itself first.
    NFSecureElementWrapperDelegate* delegate() const { return delegate_; }
    void setDelegate(NFSecureElementWrapperDelegate* delegate) { delegate_ = delegate; }
    NFAppletList cachedApplets() const;
    // None empties the list.
    void setCachedApplets(std::optional<NFAppletList> applets);

    // From the handle's information record; none when there is no record or no such value.
    std::optional<std::string> serialNumber() const;
    std::optional<Bytes> serialNumberAsData() const;
    std::optional<std::string> rsaCertificate() const;
    std::optional<std::string> eccCertificate() const;

    // --- Core ---------------------------------------------------------------------------------
    // The handle's answer as it stands; none when the exchange failed.
    std::optional<Bytes> transceive(std::span<const uint8_t> command);
    // Frames CLA INS P1 P2 [L data] Le and sends it. None when nothing came back, when the
    // answer is shorter than a status word, or when the data is over kMaxCommandDataLength (then
    // nothing is sent; the operations that return codes refuse such data first, with the
    // invalid-parameter code). An answer in restricted mode also goes to the delegate.
    std::optional<NFResponseAPDU> sendCommandWithClass(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2,
                                                       std::optional<std::span<const uint8_t>> data,
                                                       uint8_t expectedLength = 0);
    // GET DATA with the tag in P1 P2.
    std::optional<NFResponseAPDU> getDataWithClass(uint8_t cla, uint32_t tag, std::optional<std::span<const uint8_t>> data);
    // READ BINARY at an offset of up to 15 bits, the tag as data.
    std::optional<NFResponseAPDU> readBinaryWithClass(uint8_t cla, uint32_t offset, uint32_t tag);
    // SELECT by name.
    std::optional<NFResponseAPDU> selectByName(std::span<const uint8_t> aid);

    // Checked reads: none (logged) unless the answer is 9000 and of the expected shape.
    // The value of the answered TLV, which must carry the tag asked for.
    std::optional<Bytes> getData(uint32_t tag);
    // The value of the single child of the answered TLV.
    std::optional<Bytes> getData(uint32_t tag, uint32_t subtag);
    bool select(std::span<const uint8_t> aid);
    // The response body.
    std::optional<Bytes> readBinary(uint32_t tag);

    // --- Remote administration state ------------------------------------------------------------
    // The dictionary describing the secure element for remote administration. 0 with `out` set,
    // or 6 when nothing at all could be learnt (`out` untouched).
    uint32_t remoteAdminState(kestros::plist::Value* out);

    // --- Inventory ------------------------------------------------------------------------------
    // What the selected security domain answers; none (logged) when it could not be read.
    std::optional<Bytes> getSerialNumber();
    // The sequence number at the head of the update information; 0 when it cannot be read.
    uint16_t getUpdateCounter();
    // Certificate bodies by kind: {"Unknown"} from a domain with one certificate, {"RSA"} and
    // {"ECC"} when it keeps two (the second may be missing).
    std::optional<kestros::plist::Value> getCertificates();
    // The free memory of the selected security domain; fields without a value keep theirs.
    bool getAvailableMemory(NFSecureElementMemory* memory);
    // The selected domain's signature of the challenge.
    std::optional<Bytes> signChallenge(std::span<const uint8_t> challenge);
    // The access-control log of the selected security domain; none on secure elements that keep
    // none (known by their serial number) or when it cannot be read.
    std::optional<Bytes> getACLog();
    // The access-control log read from the root security domain, which this selects. `out` is
    // written only on success; otherwise the error says why (restricted mode, refused selection,
    // no log).
    std::optional<kestros::Error> restrictedModeLog(Bytes* out);
    // The OS update log entries, one dictionary per record; none when it cannot be read or its
    // size and record count disagree.
    std::optional<kestros::plist::Value> getOSUpdateLog();
    // The entries of an OS update log value as the secure element gave it; none (logged) when it
    // is too short or its count does not fit. Never reads past the value.
    std::optional<kestros::plist::Value> decodeOSUpdateLog(std::span<const uint8_t> value);

    // --- Authorization --------------------------------------------------------------------------
    // Marks every application for deletion, so that no card is left behind.
    uint32_t effaceAuthorization();

    // --- Dumps ----------------------------------------------------------------------------------
    // Diagnostics: one labelled section per command to a well-known applet, "<ERROR>" where the
    // command or its decoding failed. `info` is written only on success; a null one is refused
    // with the invalid-parameter error before anything is sent. Errors are the daemon's.
    // 1 root security domain, 2 controlling authority security domain, 3 registry.
    std::optional<kestros::Error> dumpDomain(uint8_t domain, kestros::plist::Value* info);
    // 0 root security domain, 1 controlling authority security domain.
    std::optional<kestros::Error> dumpRootSecurityDomain(int32_t domain, kestros::plist::Value* info);
    std::optional<kestros::Error> dumpContactlessRegistryService(kestros::plist::Value* info);

    // Decoders of what the secure element answers; none (logged) when the bytes do not have the
    // shape. Nothing is ever read outside a value.
    std::optional<kestros::plist::Value> decodeRootSecurityDomainResponse(std::span<const uint8_t> response);
    std::optional<kestros::plist::Value> decodeCRSResponse(std::span<const uint8_t> response);
    // One key per item of the body; possibly empty.
    kestros::plist::Value decodeCertificateResponse(std::span<const uint8_t> certificate);
    // 18 lines from exactly 42 bytes.
    std::optional<kestros::plist::Value> decodeCPLCResponse(std::span<const uint8_t> cplc);
    // Lines; empty when there is not even a sequence number.
    kestros::plist::Value decodeUpdateInfoResponse(std::span<const uint8_t> updateInfo);
    std::optional<kestros::plist::Value> decodeCRSPlatformConfiguration(std::span<const uint8_t> configuration);

    // --- Contactless authorization ---------------------------------------------------------------
    // Arms the registry for one contactless payment with the client's authorization handle, with
    // or without the wearer's local validation. 0 armed, 1 pending, else the daemon's code.
    uint32_t authorizeContactlessPayment(const std::optional<Bytes>& handle, bool withLocalAuthorization);
    // Disarms it: 0 once the registry was selected, whatever it answered.
    uint32_t deauthorizeContactlessPayment();
    // The handshake every authorization begins with: a host challenge from the user-authentication
    // service, the registry selected, and its 16-byte answer to the challenge. 0 with both set.
    uint32_t authenticateWithCRS(Bytes* challenge, Bytes* response);

    // Registry authorization commands; the registry must be selected already.
    uint32_t crs_authenticate(const Bytes& challenge, Bytes* response);
    uint32_t crs_authorizeWithCryptogram(const Bytes& cryptogram);
    uint32_t crs_authorizeWithLocalValidation(uint8_t validation, const Bytes& cryptogram);
    void crs_deauthorize();

    // --- Contactless registry -------------------------------------------------------------------
    // The applets clients may see (the registry's own and terminated ones, containers and proxies
    // left out); replaces the cached list. `out`, when given, is set only on success.
    uint32_t getApplications(NFAppletList* out);
    // An AID too long for one command refuses the whole call with the invalid-parameter code
    // before anything is sent.
    // Stops at the first refusal; cached applets of the AIDs done so far keep their new state.
    uint32_t setApplications(const std::vector<Bytes>& aids, bool selectable, uint8_t groupActivationStyle);
    // Tries every AID; empties the cached list once the registry was reached.
    uint32_t markApplicationsForDelete(const std::vector<Bytes>& aids);

    // Registry commands; the registry must be selected already.
    std::optional<NFResponseAPDU> crs_getStatus(std::span<const uint8_t> criteria, bool firstRequest);
    // Every application matching the criteria (all when none are given), across as many rounds
    // as the registry asks for, up to kMaxRegistryRounds.
    std::optional<NFAppletList> crs_getApplicationsWithSearchCriteria(std::optional<std::span<const uint8_t>> criteria);
    // The applications of one answer template; none when it is not one.
    std::optional<NFAppletList> crs_applicationsFromTLV(const kestros::nfc::NFTLV& tlv);
    bool crs_setApplication(std::span<const uint8_t> aid, bool isSelectable, uint8_t groupActivationStyle);
    // No AID marks nothing in particular; the registry's "not found" then counts as done.
    bool crs_markApplicationForDelete(std::optional<std::span<const uint8_t>> aid);

    // --- E-commerce authorization ----------------------------------------------------------------
    // The registry asking for its answer in pieces is cut off after this many GET RESPONSE rounds.
    static constexpr int kMaxGetResponseRounds = 64;
    // Has the registry authorise one in-app payment request with the wearer's authorization
    // handle, with or without the payment PIN as the handle's context allows. `response` is
    // written only on success.
    uint32_t authorizeEcommerceTransaction(const std::optional<Bytes>& handle,
                                           const std::shared_ptr<NFECommercePaymentRequest>& request,
                                           std::shared_ptr<NFECommercePaymentResponse>* response);
    // Encodes the request, adds the cryptogram, sends it and decodes the answer. With validation 5
    // or 6 the encrypted PIN must be 16 bytes.
    uint32_t crs_authorizeForECommerceCryptogramEncryptedPINRequestResponse(
        uint8_t validation, const Bytes& cryptogram, const std::optional<Bytes>& encryptedPIN,
        const std::shared_ptr<NFECommercePaymentRequest>& request,
        std::shared_ptr<NFECommercePaymentResponse>* response);
    // The command itself (the registry must be selected already), the pieces of a long answer
    // collected with GET RESPONSE. `output` and `swStatus` may be null.
    uint32_t crs_authorizeForECommerceInputOutputSwStatus(uint8_t validation, std::span<const uint8_t> input,
                                                          Bytes* output, uint32_t* swStatus);
    // The answer as a response record; none (logged) without a transaction identifier.
    std::shared_ptr<NFECommercePaymentResponse> crs_decodeResponseTLV(std::span<const uint8_t> answer);
    void crs_postMTXCRSAuthECommerce(uint8_t validation, const NFECommercePaymentRequest& request,
                                     const NFECommercePaymentResponse& response, uint32_t status);

    // --- Authorization reset and pairing checks ---------------------------------------------------
    // (effaceAuthorization, under Authorization, also renews the random and activation time-out.)
    // The controlling authority security domain's signature of the challenge into `value`; a
    // missing challenge is refused before anything is sent.
    uint32_t signChallenge(std::optional<std::span<const uint8_t>> challenge, Bytes* value);
    // Whether the registry and the user-authentication service still share their authorization:
    // 0, or 8 when the service refuses the registry's answer to its challenge.
    uint32_t validateSEAndDVXPairing();
    // Registry commands carrying the service's random and time-out, each with the service's ZEZ;
    // the registry must be selected already. Lengths are the service's and are not checked.
    uint32_t crs_setAuthorizationRandom(const Bytes& random, const Bytes& zez);
    uint32_t crs_setAuthorizationTimeout(uint16_t timeout, const Bytes& challenge, const Bytes& zez);

private:
    // The handshake over a host challenge already asked for (its source differs between arming
    // and the pairing's renewal); the registry is selected first when asked.
    uint32_t _authenticateWithCRS(std::optional<Bytes> hostChallenge, bool selectRegistry, Bytes* challenge,
                                  Bytes* response);

private:
    std::optional<kestros::plist::Value> _getISDInfo();
    std::optional<kestros::plist::Value> _getKeyInfo();
    std::optional<kestros::plist::Value> _getCASDInfo();
    std::optional<kestros::plist::Value> _getCRSInfo();
    std::optional<kestros::plist::Value> _getPlatformIDFromStateInfo(const kestros::plist::Value& info);
    // Selects the registry: 0, or the code for the status word it answered.
    uint32_t selectCRS();
    uint32_t sequenceCounter() const;

    std::shared_ptr<NFSecureElementHandleInterface> handle_;
    NFSecureElementWrapperDelegate* delegate_ = nullptr;
    mutable std::mutex cachedAppletsLock_;
    NFAppletList cachedApplets_;
};

}  // namespace tapnard
