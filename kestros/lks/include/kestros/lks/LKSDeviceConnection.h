#pragma once

// A byte-stream pair to one device of the account, made by the messaging layer: both devices open
// a device connection naming each other and the same stream name, and once both have asked, each
// gets its end of one stream socket. A connection opened without a name meets the other device's
// unnamed one. Until the other end asks, the connection waits; closing it then ends the wait with
// an error, and closing it later closes the streams it handed over.
//
// On an in-process fabric the ends meet inside the process. Devices that joined a fabric hub meet
// at a local socket named after the hub, the two devices and the stream name: the first to open
// listens there, the second connects, and each end names its device to the other before the
// streams are handed over, so an end that is not the expected device is turned away.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/lks/Fabric.h"
#include "kestros/lks/Service.h"
#include "kestros/net/StreamTask.h"
#include "kestros/plist/Value.h"

namespace kestros::lks {

// Options of a device connection (a dictionary); only the stream name changes whom it meets, the
// others are kept for its description.
inline constexpr char LKSOpenSocketOptionTransportKey[] = "LKSOpenSocketOptionTransportKey";
inline constexpr char LKSOpenSocketOptionPriorityKey[] = "LKSOpenSocketOptionPriorityKey";
inline constexpr char LKSOpenSocketOptionScopeKey[] = "LKSOpenSocketOptionScopeKey";
inline constexpr char LKSOpenSocketOptionStreamNameKey[] = "LKSOpenSocketOptionStreamNameKey";

// A device connection closed before the other end came.
inline constexpr int64_t kLKSErrorCancelled = 40;

// How long an end waits for the other (process clock); then it ends with kLKSErrorTimedOut.
inline constexpr double kLKSDeviceConnectionOpenTimeout = 10.0;

class LKSDeviceConnection;
using LKSDeviceConnectionPtr = std::shared_ptr<LKSDeviceConnection>;

class LKSDeviceConnection : public std::enable_shared_from_this<LKSDeviceConnection> {
public:
    // Called once on queue: both streams, or an error and none.
    using CompletionHandler = std::function<void(std::shared_ptr<net::InputStream>, std::shared_ptr<net::OutputStream>,
                                                 std::optional<Error>)>;

    // Opens a stream to device from the local device (from `local` when given: a simulated
    // device of a test or the phone simulator).
    static LKSDeviceConnectionPtr initStreamWithDevice(const Device& device, const plist::Value& options,
                                                       CompletionHandler completionHandler, dispatch::QueuePtr queue,
                                                       EndpointPtr local = nullptr);
    ~LKSDeviceConnection();

    const std::optional<std::string>& streamName() const { return streamName_; }
    const std::string& deviceID() const { return deviceID_; }
    const plist::Value& options() const { return options_; }
    // Waiting for the other end.
    bool isOpening() const;
    void close();
    std::string description() const;

    // Scripting the layer: called as two ends meet, for each end, before its completion; it may
    // drop or replace the streams or set an error. None removes it.
    using MeetingHook = std::function<void(const LKSDeviceConnection& connection,
                                           std::shared_ptr<net::InputStream>& input,
                                           std::shared_ptr<net::OutputStream>& output, std::optional<Error>& error)>;
    static void setMeetingHook(MeetingHook hook);

    struct Meeting;

private:
    LKSDeviceConnection(std::string localID, const Device& device, plist::Value options, CompletionHandler handler,
                        dispatch::QueuePtr queue);
    void start();
    void startThroughHub(const std::string& hubName);
    void accepted();
    void waitForTheOtherEnd();
    void expire();
    // From the meeting: the streams (or the error) for this end.
    void finish(std::shared_ptr<net::InputStream> input, std::shared_ptr<net::OutputStream> output,
                std::optional<Error> error);

    const std::string localID_;
    const std::string deviceID_;
    const std::optional<std::string> streamName_;
    const plist::Value options_;
    const dispatch::QueuePtr queue_;
    mutable std::mutex m_;
    CompletionHandler handler_;  // until called
    bool opening_ = false;
    bool closed_ = false;
    std::shared_ptr<net::InputStream> input_;
    std::shared_ptr<net::OutputStream> output_;
    std::shared_ptr<dispatch::ReadSource> acceptSource_;  // while listening for the other end
};

// The line an end of a hub's stream socket names its device with (at most 255 bytes before the
// newline; none for a longer, unfinished or silent one within two seconds). Nothing after the
// line is taken from the socket.
std::optional<std::string> readDeviceConnectionHello(int fd);

// The local socket address where two devices of the hub meet for a stream name.
std::string deviceConnectionAddress(const std::string& hubName, const std::string& a, const std::string& b,
                                    const std::optional<std::string>& streamName);

}  // namespace kestros::lks
