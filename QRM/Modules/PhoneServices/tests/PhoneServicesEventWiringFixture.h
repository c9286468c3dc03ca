/*
 * Lets tests fire bus events at the controllers and check the outcome once drain() has let the
 * queued work finish. SetUp starts the log capture and replaces the account-status hooks, so a
 * request from the primary ends up as an IMPI in requestedImpis and a relay request goes nowhere.
 * makePrimary() builds the primary and runs its init on its own queue, while a test that needs the
 * secondary fills that member itself. goodStatus(), imsInfo() and verdict() build the event
 * payloads.
 */
#pragma once
// The primary and secondary phone services on the daemon's event bus, with an environment that
// answers from the fixture and records the account-status requests.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QRM/Modules/PhoneServices/PhoneServicesEnvironment.h"
#include "QRM/Modules/PhoneServices/PhoneServicesPrimary.h"
#include "QRM/Modules/PhoneServices/PhoneServicesSecondary.h"
#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"
#include "QRM/Modules/PhoneServices/tests/PhoneServicesTestSupport.h"
#include "Telvane/Source/Entitlements/EntitlementEvents.h"
#include "kestros/testing/DeviceTest.h"

namespace phone_services_testing {

using kestros::plist::Value;

inline std::shared_ptr<const entitlements::GetPSASResult> goodStatus() {
    auto r = std::make_shared<entitlements::GetPSASResult>();
    r->hasStatus = true;
    r->status = STATUS_SUCCESS;
    r->addressStatus = 1;
    r->tcStatus = 1;
    r->provisioningStatus = 1;
    return r;
}

inline std::shared_ptr<const subscriber::t_ims_info> imsInfo(const std::string& impi) {
    auto info = std::make_shared<subscriber::t_ims_info>();
    info->impi = impi;
    info->impu = {"sip:+15551230000@ims.example"};
    info->domain = "ims.example";
    return info;
}

class EventWiringTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        FNKLogServer::instance();
        drain();
        psLog = capturePhoneServicesLog();
        auto& env = answerAsPhone(kEntitlementMaskVoWiFi);
        // The hook writes to the fixture through this, so the controllers must be gone before the
        // fixture is.
        env.requestAccountStatus = [this](const std::string&, const std::string& impi, uint32_t) {
            requestedImpis.push_back(impi);
        };
        env.requestRelayAccountStatus = [](const std::string&, const std::string&) {};
    }
    void TearDown() override {
        primary.reset();
        secondary.reset();
        // Queued blocks may still hold a controller after the resets, so they run out here, before
        // the base class tears down.
        drain();
        DeviceTest::TearDown();
    }
    void makePrimary() {
        primary = std::make_shared<PhoneServicesPrimary>("Phone14,2");
        // The block holds its own shared_ptr, which keeps the controller alive until init has run.
        primary->getQueue()->async([p = primary] { p->init_sync(); });
        drain();
    }
    static entitlements::EntitlementResults verdict(entitlements::EntitlementStatus s) {
        entitlements::EntitlementResults r;
        r.setStatus(kEntitlementTypeVoWiFi, s);
        return r;
    }

    std::shared_ptr<PhoneServicesLogCapture> psLog;
    std::shared_ptr<PhoneServicesPrimary> primary;
    std::shared_ptr<PhoneServicesSecondary> secondary;
    std::vector<std::string> requestedImpis;
};

}  // namespace phone_services_testing
