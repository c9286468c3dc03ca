#pragma once

// The paired phone as the wrist maps app reaches it: its maps service
// ("com.quillon.peltomaps.qpc.Maps"), its geo relay ("com.quillon.peltomaps.qpc.Terravant") and
// the control service through which a script drives it. All of the phone's state lives on the
// main queue; calls arriving on a connection's queue hop there.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PeltoMaps/tools/PhoneMapsControl.h"
#include "PeltoMaps/tools/PhoneMapsRoute.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/EntitledService.h"
#include "kestros/qpc/Interface.h"

namespace phonemaps {

inline constexpr char kSignificantNavStatusUpdateReplyNotification[] = "SignificantNavStatusUpdateReplyNotification";

struct Options {
    bool fetch = true;             // ask a registered provider for its state snapshot
    std::optional<int64_t> safetyWarning;  // the preview reply's safety-warning type
};

class Phone : public std::enable_shared_from_this<Phone> {
public:
    static std::shared_ptr<Phone> create(Options options);
    // Serves the three services; false when one cannot be served.
    bool serve();
    void stop();

    // --- What the maps service is asked (on the main queue) ---
    using Data = std::optional<std::vector<uint8_t>>;
    using ErrorReply = std::function<void(std::optional<kestros::Error>)>;
    void preview(Data source, Data destination, int64_t transportType, std::optional<double> startTime,
                 std::optional<double> endTime, Data routeContext,
                 std::function<void(std::optional<kestros::Error>, std::optional<int64_t>)> reply);
    void request(const std::string& what, ErrorReply reply);
    void ping(double timeout, bool requireMapsRunning, ErrorReply reply);
    bool fetchesSnapshots() const { return options_.fetch; }

    // --- What the geo relay is asked (on the main queue) ---
    void relayConnected(int number, std::weak_ptr<kestros::qpc::ObjectConnection> connection, int pid);
    void relayEnded(int number);
    void wantsAllUpdates(int number, bool wants, Data routeID);
    void refresh(int number, Data routeID, std::function<void()> reply);

    // --- The control service ---
    void control(const kestros::qpc::qpc_object_t& message, const kestros::qpc::qpc_connection_t& client);

private:
    explicit Phone(Options options) : options_(options) {}

    struct Relay {
        int number = 0;
        std::weak_ptr<kestros::qpc::ObjectConnection> connection;
        int pid = 0;
        bool wantsAll = false;  // the app's foreground connection asks for every update
    };
    enum class PingWhenSilent { Timeout, Fail };
    struct PreviewAnswer {
        std::optional<int64_t> safetyWarning;
        std::optional<std::string> error;
    };

    std::string loadRoute(const ControlRequest& request, std::string* error);
    std::string push(const ControlRequest& request, std::string* error);
    std::string setPreviewReply(const ControlRequest& request);
    std::string setSilent(const ControlRequest& request);
    std::string show() const;
    // The open relay connections that `which` names.
    std::vector<Relay> relaysNamed(ControlRequest::Connections which) const;
    void sendDetails(const Relay& relay, const Data& context);
    void sendStatus(const Relay& relay);
    void observeReplyNotification();

    Options options_;
    PreviewAnswer previewAnswer_;
    bool silent_ = false;
    PingWhenSilent pingWhenSilent_ = PingWhenSilent::Timeout;
    std::shared_ptr<PhoneRoute> route_;
    std::string routeName_;
    bool live_ = false;  // the route has been sent: a new subscriber gets it at once
    Data lastPreviewContext_;
    int64_t lastPreviewTransportType_ = -1;
    std::vector<Relay> relays_;
    int refreshesAnswered_ = 0;
    int replyNotifications_ = 0;
    int replyToken_ = -1;

    std::shared_ptr<kestros::qpc::ObjectListener> mapsListener_, relayListener_;
    std::shared_ptr<kestros::qpc::ListenerDelegate> mapsDelegate_, relayDelegate_;
    std::shared_ptr<kestros::qpc::EntitledService> controlService_;
};

}  // namespace phonemaps
