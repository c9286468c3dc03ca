#pragma once

// The radio medium: the air that several simulated devices share. A device joins the medium as a
// station under its device record (a unique id per device root, a name, model, product, build);
// every station on the medium is in range of every other one (found when it joins, lost when it
// leaves). A station advertises bytes (a payload and opaque options) per service; the others hear
// each change, and an empty payload means the station stopped advertising that service. A station
// can send a request (bytes) to another one for a service and gets back exactly one answer: the
// bytes the other station answered, or an error (peer not in range, no answer within the time-out,
// peer left, nobody serves the service there).
//
// Two forms of one medium:
// - In-process (`Medium::create()`): a hub object that several stations of one process join, used
//   by unit tests (two devices in one process) and by a process without a broker.
// - Cross-process: the broker program `kestros-radio-medium` holds the hub and listens on a Unix
//   stream socket whose path is in the environment variable "KESTROS_RADIO_MEDIUM" (the medium
//   lives outside every device root because it joins several). Each process's station talks to
//   it over one connection in length-prefixed frames (MediumWire.h).
//
// Stations call their listener and request handlers on the station's queue; time-outs run on the
// process clock, so tests drive them with the manual clock.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"

namespace kestros::bt {

using Bytes = std::vector<uint8_t>;

// The environment variable naming the broker's socket.
inline constexpr const char* kRadioMediumEnvironment = "KESTROS_RADIO_MEDIUM";

// Errors of the medium itself.
inline constexpr const char* kMediumErrorDomain = "KestrosRadioMediumErrorDomain";
enum class MediumError : int64_t {
    PeerNotInRange = 1,   // no station with that unique id is on the medium
    TimedOut = 2,         // the peer gave no answer within the request's time-out
    PeerLeft = 3,         // the peer left the medium before it answered
    NotServed = 4,        // the peer serves no requests for that service
    Disconnected = 5,     // this station is not (or no longer) on a medium
    Malformed = 6,        // the broker or a peer sent bytes that do not decode
};
Error mediumError(MediumError code, std::string description);

// What a station says about itself; the unique id identifies it on the medium.
struct DeviceRecord {
    std::string uniqueID;
    std::string name;
    std::string modelIdentifier;
    std::string productName;
    std::string buildVersion;
    bool operator==(const DeviceRecord&) const = default;
};

// The events a medium delivers to one joined station (the station's side of the medium).
class MediumEvents {
public:
    virtual ~MediumEvents() = default;
    virtual void deviceFound(const DeviceRecord& device) = 0;
    virtual void deviceLost(const DeviceRecord& device) = 0;
    // An empty payload: the device stopped advertising the service.
    virtual void advertisementChanged(const std::string& fromUniqueID, const std::string& service, const Bytes& payload,
                                      const Bytes& options) = 0;
    virtual void requestArrived(uint64_t requestID, const DeviceRecord& from, const std::string& service,
                                const Bytes& body) = 0;
    virtual void answerArrived(uint64_t requestID, const Result<Bytes>& answer) = 0;
    // The connection to the medium broke (the broker went away): nothing more will arrive.
    virtual void mediumClosed() {}
};

// A station's handle on the medium: what the station asks the medium to do.
class MediumPort {
public:
    virtual ~MediumPort() = default;
    virtual void advertise(const std::string& service, const Bytes& payload, const Bytes& options) = 0;
    // requestID is the station's own; the answer comes back under it (exactly once).
    virtual void request(uint64_t requestID, const std::string& toUniqueID, const std::string& service,
                         const Bytes& body) = 0;
    // requestID as requestArrived gave it.
    virtual void answer(uint64_t requestID, const Result<Bytes>& answer) = 0;
    virtual void leave() = 0;
};

// The shared medium. Thread-safe. It calls MediumEvents under its own lock, so that every station
// hears the changes in the order they happened: MediumEvents must not block (a station hops to its
// queue).
class Medium : public std::enable_shared_from_this<Medium> {
public:
    static std::shared_ptr<Medium> create();
    ~Medium();

    // Joins a station: it is told of every station already on the medium (found, then each of
    // their advertisements) and the others are told of it. A unique id already on the medium is
    // refused (nullptr); so is an empty one. The medium holds events weakly: its owner keeps it,
    // and the station leaves when its port goes.
    std::shared_ptr<MediumPort> join(const DeviceRecord& device, std::shared_ptr<MediumEvents> events);

    std::vector<DeviceRecord> devices() const;

    struct Member;

private:
    Medium() = default;
    struct Pending;
    class Port;
    friend class Port;
    void advertise(uint64_t member, const std::string& service, const Bytes& payload, const Bytes& options);
    void request(uint64_t member, uint64_t requestID, const std::string& to, const std::string& service,
                 const Bytes& body);
    void answer(uint64_t member, uint64_t requestID, const Result<Bytes>& answer);
    void leave(uint64_t member);

    mutable std::recursive_mutex m_;
    uint64_t nextMember_ = 1;
    uint64_t nextRequest_ = 1;
    std::map<uint64_t, std::shared_ptr<Member>> members_;
    std::map<uint64_t, std::shared_ptr<Pending>> pending_;
};

// The connection of a station to the broker at socketPath; nullptr with an error when it cannot
// connect. A reader thread of its own decodes the broker's frames and hands them to events.
Result<std::shared_ptr<MediumPort>> connectToBroker(const std::string& socketPath, const DeviceRecord& device,
                                                    std::shared_ptr<MediumEvents> events);

class StationListener {
public:
    virtual ~StationListener() = default;
    virtual void stationFoundDevice(const DeviceRecord& device) {}
    virtual void stationLostDevice(const DeviceRecord& device) {}
    virtual void stationReceivedAdvertisement(const DeviceRecord& device, const std::string& service,
                                              const Bytes& payload, const Bytes& options) {}
};

// One device on the medium.
class Station : public MediumEvents, public std::enable_shared_from_this<Station> {
public:
    using Answer = std::function<void(Result<Bytes>)>;
    // Serves one request; respond must be called exactly once (later calls are ignored).
    using RequestHandler = std::function<void(const DeviceRecord& from, const Bytes& body, Answer respond)>;

    // A station on an in-process medium.
    static std::shared_ptr<Station> join(const std::shared_ptr<Medium>& medium, DeviceRecord self,
                                         dispatch::QueuePtr queue = nullptr);
    // A station on the broker at socketPath.
    static Result<std::shared_ptr<Station>> joinBroker(const std::string& socketPath, DeviceRecord self,
                                                       dispatch::QueuePtr queue = nullptr);
    // This process's station: on the broker named by "KESTROS_RADIO_MEDIUM" when it is set (a
    // broker that cannot be reached leaves the station disconnected, with a log line), else on a
    // medium of this process alone. Its record is the device root's (see localDeviceRecord()).
    static std::shared_ptr<Station> local();
    // The device root's record: a unique id made once and kept under the root, the device name
    // and model; reset with the singletons.
    static DeviceRecord localDeviceRecord();

    ~Station() override;
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    const DeviceRecord& device() const { return self_; }
    const dispatch::QueuePtr& queue() const { return queue_; }
    bool isConnected() const;

    // The listener starts hearing at the next turn of the station's queue, first what is true then
    // (every device in range, then each advertisement on air), then every change; so nothing is
    // missed or told twice however the joining and the adding interleave.
    void addListener(std::weak_ptr<StationListener> listener);
    void removeListener(const StationListener* listener);
    // One handler per service; nullptr removes it (requests then answer NotServed).
    void setRequestHandler(const std::string& service, RequestHandler handler);

    // Empty payload: stop advertising the service.
    void advertise(const std::string& service, const Bytes& payload, const Bytes& options = {});
    // The payload this station advertises for the service (empty when none).
    Bytes advertisedPayload(const std::string& service) const;
    // The answer arrives on the station's queue, exactly once.
    void request(const std::string& toUniqueID, const std::string& service, const Bytes& body, Answer completion,
                 time::Duration timeout = kDefaultRequestTimeout);
    static constexpr time::Duration kDefaultRequestTimeout = std::chrono::seconds(30);

    // The devices in range now.
    std::vector<DeviceRecord> devicesInRange() const;
    std::optional<DeviceRecord> deviceInRange(const std::string& uniqueID) const;

    // Leaves the medium: pending requests fail with Disconnected, the others lose this device.
    void leave();

    // MediumEvents (called by the medium; they hop to the station's queue).
    void deviceFound(const DeviceRecord& device) override;
    void deviceLost(const DeviceRecord& device) override;
    void advertisementChanged(const std::string& fromUniqueID, const std::string& service, const Bytes& payload,
                              const Bytes& options) override;
    void requestArrived(uint64_t requestID, const DeviceRecord& from, const std::string& service,
                        const Bytes& body) override;
    void answerArrived(uint64_t requestID, const Result<Bytes>& answer) override;
    // Pending requests fail with Disconnected and every device in range is lost.
    void mediumClosed() override;

private:
    Station(DeviceRecord self, dispatch::QueuePtr queue);
    void attach(std::shared_ptr<MediumPort> port);
    std::vector<std::shared_ptr<StationListener>> listeners();
    void finish(uint64_t requestID, Result<Bytes> answer);

    const DeviceRecord self_;
    const dispatch::QueuePtr queue_;
    mutable std::mutex m_;
    std::shared_ptr<MediumPort> port_;
    std::vector<std::pair<const StationListener*, std::weak_ptr<StationListener>>> listeners_;
    std::map<std::string, RequestHandler> handlers_;
    std::map<std::string, Bytes> advertised_;
    std::map<std::string, DeviceRecord> inRange_;
    // (unique id, service) -> (payload, options) of what is on air now
    std::map<std::pair<std::string, std::string>, std::pair<Bytes, Bytes>> heard_;
    uint64_t nextRequest_ = 1;
    std::map<uint64_t, Answer> pending_;
};

}  // namespace kestros::bt
