#pragma once
// The subscriber utility: the home network codes of the subscription, worked out on the
// utility's own queue. Without a SIM (a device without a baseband) every answer is empty.
#include <memory>
#include <string>

class SubscriberUtility {
public:
    virtual ~SubscriberUtility();

    // Created on first use.
    static std::shared_ptr<SubscriberUtility> instance();
    // Replaces the shared utility (the subscriber stack, or tests); null restores the default.
    static void setInstance(std::shared_ptr<SubscriberUtility> utility);

    virtual std::string getHomeMcc();
    virtual std::string getHomeMnc();
    virtual std::string getLastKnownHomeMcc();
};
