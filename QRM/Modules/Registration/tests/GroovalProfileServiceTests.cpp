/*
 * Exercises the free functions through which callers reach a profile service: the query, the
 * asynchronous requests, the installed service and the tri-state mapping. TextOnlyService records
 * the argument it was given and completes at once, so a delay seen by a test comes from the free
 * function and not from the service.
 */
#include "QRM/Modules/Registration/GroovalProfileService.h"

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"

namespace {

class TextOnlyService : public GroovalProfileService {
public:
    GroovalEquipmentInfo copyEquipmentInfo(int which) override {
        asked = which;
        GroovalEquipmentInfo info;
        info.text = "eUICC";
        return info;
    }
    void deleteAllUserProfiles(int which, DeleteCompletion completion) override {
        deleted = which;
        completion(true);
    }
    int asked = -1;
    int deleted = -1;
};

using GroovalProfileServiceTest = kestros::testing::DeviceTest;

TEST_F(GroovalProfileServiceTest, QueryClearsPartsTheServiceLeftOut) {
    auto service = std::make_shared<TextOnlyService>();
    GroovalEquipmentInfo out;
    // These old values are planted so that the test can tell clearing from merely not writing: the
    // service fills in text alone, and the three optional parts must be empty afterwards.
    out.eid = GroovalId{1};
    out.first = GroovalProfileDetails{};
    out.second = GroovalProfileDetails{};
    groovalQuery(out, service, 3);
    EXPECT_EQ(service->asked, 3);
    EXPECT_EQ(out.text, "eUICC");
    EXPECT_FALSE(out.eid);
    EXPECT_FALSE(out.first);
    EXPECT_FALSE(out.second);
}

TEST_F(GroovalProfileServiceTest, AsyncRequestKeepsTheServiceAliveUntilItRan) {
    auto service = std::make_shared<TextOnlyService>();
    std::weak_ptr<TextOnlyService> weak = service;
    bool answered = false;
    groovalDeleteAllUserProfiles(*service, 2, [&](bool ok) { answered = ok; });
    TextOnlyService* raw = service.get();
    service.reset();
    // The test has given up its own pointer, so the queued request is now the owner; answered is
    // still false because the service has not been called yet.
    EXPECT_FALSE(weak.expired());
    EXPECT_FALSE(answered);
    drain();
    EXPECT_TRUE(answered);
    // The request must also let go of the service once it has run, or the service would never be
    // destroyed.
    EXPECT_TRUE(weak.expired());
    (void)raw;
}

TEST_F(GroovalProfileServiceTest, ServiceWithoutOwnerRaisesBadWeakPointer) {
    // An object on the stack has no shared_ptr owner, so the request cannot take a share in it;
    // the exception reaches the caller directly and not the queue.
    GroovalProfileService unowned;
    EXPECT_THROW(groovalGetFirmwareUpdateInfo(unowned, 0, [](bool, bool) {}), std::bad_weak_ptr);
}

TEST_F(GroovalProfileServiceTest, NoServiceIsInstalledByDefault) {
    EXPECT_EQ(getGroovalProfileService(), nullptr);
    auto service = std::make_shared<GroovalProfileService>();
    setGroovalProfileService(service);
    EXPECT_EQ(getGroovalProfileService(), service);
}

TEST(GroovalMapTriState, OnlyZeroAndTwoKeepTheirValue) {
    // Values other than 0 and 2 become 1, including those out of range: 5 and -1 both give 1.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 2}, {5, 1}, {-1, 1}};
    for (auto [in, out] : cases) EXPECT_EQ(mapTriState(in), out) << in;
}

}  // namespace
