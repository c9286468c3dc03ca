#pragma once

// The registry of the devices of a session: which devices take part, which products the session
// needs (from a launch address whose path carries hexadecimal bit fields), which devices are
// enrolled, and the unenrolment of all of them when the app ends. One shared instance.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PeltoDiagnostics/Session/DADeviceProtocol.h"
#include "kestros/dispatch/Group.h"
#include "kestros/dispatch/Queue.h"

namespace diagnostics {

class DADisplayLKSMessageFailureDelegate;

// The products of the launch address's bit fields, bit 0 first.
inline constexpr const char* kDAProductsByBit[] = {"Handrel", "Tunel touch", "Tabrel", "Quillon Telvista",
                                                    "Quillon Vantle"};
// How long unenrolment waits for a device to call back.
inline constexpr double kDAUnenrollTimeoutSeconds = 15.0;

class DADeviceManager {
public:
    using ProductSet = std::set<std::string>;

    static DADeviceManager& sharedInstance();
    // A fresh manager (tests; the program uses the shared one).
    DADeviceManager();
    ~DADeviceManager();

    // Keeps the device weakly as the parent and registers it.
    void setParentDevice(const DADevicePtr& device);
    DADevicePtr parentDevice() const;
    // Registers a device once: its product joins the available ones, the products are evaluated.
    void addDevice(const DADevicePtr& device);
    std::vector<DADevicePtr> devices() const;

    // The launch address; its path's bit fields choose the products.
    void setUrl(const std::optional<std::string>& url);
    std::optional<std::string> url() const;
    void evaluateProductsFromURL();
    // 1 to 8 characters whose first and last are hexadecimal digits.
    static bool isStringSafeForBitField(const std::optional<std::string>& text);
    // The products of the hexadecimal number at the start of the text, kept to the filter when
    // one is given; none of them when bit 30 or 31 is set.
    // The path components of an address as the bit fields read them: "/" first, then each
    // non-empty segment of the path (none without a path).
    static std::vector<std::string> pathComponents(const std::string& url);
    static ProductSet productsFromBitFieldHexString(const std::optional<std::string>& text,
                                                    const std::optional<std::vector<std::string>>& filteredBy);

    // None when the address's required field was unsafe (only between the evaluation's steps).
    std::optional<ProductSet> requiredProducts() const;
    ProductSet involvedProducts() const;
    std::vector<std::string> availableProducts() const;
    std::vector<DADevicePtr> involvedDevices() const;
    bool multipleProducts() const;
    bool multipleOfSingleProduct() const;

    void setDisplayLKSMessageFailureDelegate(std::weak_ptr<DADisplayLKSMessageFailureDelegate> delegate);
    std::shared_ptr<DADisplayLKSMessageFailureDelegate> displayLKSMessageFailureDelegate() const;

    void startClientStatusLoopsForAllDevices();
    // On the global default-priority queue: starts each embedded device, in order; one that
    // started is enrolled. Other kinds of device are skipped.
    void startClientStatusLoopsForDevices(std::vector<DADevicePtr> devices);
    // Children first; an enrolled device leaves the enrolled set and its session is ended on the
    // unenrolment queue, waiting at most 15 s for it to call back. Others are left alone.
    void unenrollDevice(const DADevicePtr& device);
    // Every device, then blocks until the unenrolment operations ended (about 15 s at most).
    void unenrollAllDevices();
    std::vector<DADevicePtr> enrolledDevices() const;
    bool isEnrolled(const DADevicePtr& device) const;

private:
    void addEnrolled(const DADevicePtr& device);

    mutable std::mutex mutex_;
    std::vector<DADevicePtr> devices_;
    std::weak_ptr<DADeviceProtocol> parentDevice_;
    std::weak_ptr<DADisplayLKSMessageFailureDelegate> displayLKSMessageFailureDelegate_;
    std::optional<ProductSet> requiredProducts_ = ProductSet{};
    ProductSet involvedProducts_;
    std::vector<std::string> availableProducts_;
    std::optional<std::string> url_;
    std::vector<DADevicePtr> enrolledDevices_;
    // The unenrolment operations run side by side on their own queue; the group counts them.
    kestros::dispatch::QueuePtr unenrollmentQueue_;
    kestros::dispatch::Group unenrollment_;
    kestros::dispatch::Group starts_;
};

}  // namespace diagnostics
