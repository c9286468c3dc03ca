#pragma once
// The process-wide SMS facade in front of the radio's SMS controller, the records of one SMS
// operation and of each part handed to the radio, the carrier prefixing of outgoing
// destinations and the printable names of the SMS enumerations. A radio module that provides
// SMS installs the facade; until then `SmsInterface::instance` is empty and every caller answers
// without it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QRM/Source/Common/Sms/SmsTextEncoding.h"
#include "Telvane/Source/Events/EventLogger.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

class CarrierSettingsBase;
class CellBroadcastConfig;
struct CellBroadcastRange;

namespace sms {

// The baseband's messaging service as the SMS controller drives it for cell broadcast.
class WmsTransport {
public:
    virtual ~WmsTransport();
    // Modes: 1 for the 3GPP configuration, 0 for the 3GPP2 one.
    virtual void setBroadcastActivation(int32_t mode, int32_t activation) = 0;
    // The two configuration steps, sent one after the other.
    virtual void setBroadcastConfiguration() = 0;
    virtual void getBroadcastConfiguration() = 0;
    virtual void injectCellBroadcast(const std::string& text) = 0;
};

class GSMModel;

// The printable form of an encoding; 9 and other values print "Unknown".
const char* textEncodingName(int32_t encoding);
inline constexpr int32_t kUnknownEncoding = 9;

enum NCNStatusSignalingType : int32_t { kNcnCs = 0, kNcnPs = 1, kNcnCsPs = 2 };
enum NCNStatusCallType : int32_t { kNcnNone = 0, kNcnE911CallStart = 16, kNcnE911CallEnd = 32 };
const char* ncnSignalingName(int32_t type);
const char* ncnCallTypeName(int32_t type);
// "Notification SMS[<signalling>:<call type>]"
std::string ncnStatusText(int32_t signaling, int32_t callType);

struct SendResult {
    bool failed = false;
    uint32_t messageId = 0;
    int32_t error = 0;
    int32_t modemError = 0;
};

class Delegate : public std::enable_shared_from_this<Delegate> {
public:
    virtual ~Delegate();
};

// Hands each part's result to the message centre.
class AppDelegate : public Delegate {
public:
    virtual void handleSendResult(const SendResult& result);
};

// One outgoing part as the radio gets it; all parts of a message share its identifier.
struct SendModel {
    std::string text;
    std::string destination;
    std::string serviceCenter;
    bool moreMessages = false;
    uint32_t messageId = 0;
    int32_t encoding = kUnknownEncoding;
    int32_t option = -1;
    std::shared_ptr<Delegate> delegate;
};

// Puts the carrier's outgoing prefix in front of a destination, or leaves it as it is.
void applyOutgoingSmsPrefix(const CarrierSettingsBase& carrier, std::string& destination);

}  // namespace sms

class SmsOperationModel {
public:
    SmsOperationModel(std::string destination, std::string body, std::string serviceCenter, std::string extra,
                      int32_t tag)
        : destination(std::move(destination)),
          body(std::move(body)),
          serviceCenter(std::move(serviceCenter)),
          extra(std::move(extra)),
          tag(tag) {}
    virtual ~SmsOperationModel();

    std::string destination;
    std::string body;
    std::string serviceCenter;  // empty: the default centre
    std::string extra;
    int32_t tag = 0;
    int32_t value = 0;
};

class SmsSendOperationModel : public SmsOperationModel {
public:
    // Identifiers from here on are the daemon's own (registration messages).
    static constexpr uint32_t kFirstDaemonId = 0x40000000;
    static constexpr int32_t kDaemonMessageOption = 30;

    // Takes the installed facade's encoding; made only while one is installed.
    SmsSendOperationModel(std::string destination, std::string body, std::string serviceCenter, int32_t tag,
                          bool moreMessages);

    bool moreMessages = false;
    int32_t option = -1;
    int32_t encoding = sms::kUnknownEncoding;
};

// The radio's SMS controller as this system relies on it. A radio module that provides SMS
// derives from it and fills the state below from the baseband.
class SmsRadioController : public std::enable_shared_from_this<SmsRadioController> {
public:
    SmsRadioController();
    virtual ~SmsRadioController();

    // A new model for an outgoing message, or none.
    virtual std::shared_ptr<sms::GSMModel> newOutgoingModel() = 0;
    virtual void setMessageDatabaseFull(bool full) = 0;
    virtual void setCellBroadcastEnabled(bool enabled) = 0;
    virtual bool isCellBroadcastEnabled() = 0;
    virtual sms::TextEncoding getTextEncoding() = 0;
    virtual void queueOutgoing(std::vector<std::shared_ptr<sms::SendModel>> parts) = 0;
    virtual void setSmsTestingMode(int32_t mode) = 0;
    virtual void deliverIncoming(std::shared_ptr<sms::GSMModel> model) = 0;

    bool isImsSmsAvailable();
    bool isSmsOnline();
    bool isSmsReady();
    bool isServiceCenterAddressAvailable();
    // A PDU (with its service-centre prefix) in hexadecimal, delivered as if received.
    void simulateIncomingSms(const std::string& hexPdu);

    // Cell broadcast. The configuration defaults to the process's one.
    std::optional<kestros::plist::Value> copyCellBroadcastAlertTypes();
    bool getCellBroadcastSettingForAlertType(const std::optional<std::string>& type, bool& enabled);
    // Saves the setting and, when saved, pushes the whole configuration again.
    bool setCellBroadcastSettingForAlertType(const std::optional<std::string>& type, bool enabled);
    void injectCellBroadcast(const std::string& text);
    // On queue().
    void pushCellBroadcastConfiguration();
    bool readCmasMessageIdConfiguration(std::vector<CellBroadcastRange>& gsm, std::vector<CellBroadcastRange>& cdma);
    // Sent again only when the value changed or a mode has not confirmed the last one.
    void issueCellBroadcastActivation(int32_t activation);
    // The value an activation sends: on while cell broadcast is enabled.
    virtual int32_t getCellBroadcastActivation();
    // The transport confirmed the last activation for a mode (on queue()).
    void confirmCellBroadcastActivation(int32_t mode);

    void setCellBroadcastConfig(std::shared_ptr<CellBroadcastConfig> config);
    void setWmsTransport(std::shared_ptr<sms::WmsTransport> transport);
    void setWmsServiceReady(bool ready);

    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

protected:
    // Written and read on queue().
    bool imsSmsAvailable_ = false;
    bool smsOnline_ = false;
    bool smsReady_ = false;
    std::string serviceCenterAddress_;

private:
    std::shared_ptr<CellBroadcastConfig> cellBroadcastConfig();

    kestros::dispatch::QueuePtr queue_;
    std::mutex cbMutex_;  // guards the configuration and transport pointers
    std::shared_ptr<CellBroadcastConfig> cbConfig_;
    std::shared_ptr<sms::WmsTransport> wms_;
    // On queue().
    bool wmsReady_ = false;
    std::map<int32_t, bool> activationConfirmed_{{1, false}, {0, false}};
    std::optional<int32_t> lastActivation_;
};

class SmsInterface {
public:
    // `carrier` answers the EMS question of a send (none: the process-wide carrier settings);
    // `currentRat` the access technology it depends on (none: the radio's registration model).
    explicit SmsInterface(std::shared_ptr<SmsRadioController> controller,
                          std::shared_ptr<const CarrierSettingsBase> carrier = nullptr,
                          std::function<int32_t()> currentRat = nullptr);

    // The installed facade or none; never creates one.
    static std::shared_ptr<SmsInterface> instance();
    static void install(std::shared_ptr<SmsInterface> facade);

    bool encodedMessageBodyExceedsSizeInBytes(const std::string& body, int limit);
    void getMessageSizeInEncodedCharactersAndSplitThreshold(const std::string& body, int& size, int& threshold);
    sms::TextEncoding getTextEncoding();
    // Splits (when the carrier has no EMS) and queues the message; false when nothing was queued.
    bool sendMessage(const std::shared_ptr<SmsSendOperationModel>& model, uint32_t messageId);
    void setMessageDatabaseFull(bool full);
    void setSmsTestingMode(int32_t mode);
    void setCellBroadcastEnabled(bool enabled);
    bool isCellBroadcastEnabled();
    std::optional<kestros::plist::Value> copyCellBroadcastAlertTypes();
    bool getCellBroadcastSettingForAlertType(const std::optional<std::string>& type, bool& enabled);
    bool setCellBroadcastSettingForAlertType(const std::optional<std::string>& type, bool enabled);
    void injectCellBroadcast(const std::string& text);
    bool isServiceCenterAddressAvailable();
    void simulateIncomingSms(const std::string& hexPdu);
    bool isImsSmsAvailable();
    bool isSmsOnline();
    bool isSmsReady();

    SmsRadioController& controller() { return *controller_; }

private:
    std::shared_ptr<const CarrierSettingsBase> carrier() const;
    bool carrierSupportsEms(const CarrierSettingsBase& carrier) const;

    std::shared_ptr<SmsRadioController> controller_;
    std::shared_ptr<const CarrierSettingsBase> carrier_;
    std::function<int32_t()> currentRat_;
};

// The SMS layer's events: fired by a radio's SMS controller (and, for "triggerDCN", by the
// system-determination manager); the MMS controller follows the first three.
namespace event::smsevents {
inline EventLogger<> smscAddressAvailable{"smscAddressAvailable"};
inline EventLogger<> smscFetchError{"smscFetchError"};
inline EventLogger<bool> smsOnline{"smsOnline"};
inline EventLogger<::sms::NCNStatusSignalingType, ::sms::NCNStatusCallType> triggerDCN{"triggerDCN"};
inline EventLogger<bool> DCNDeliveryStatus{"DCNDeliveryStatus"};
}  // namespace event::smsevents
