// The property sinks the controller binds beside the active subscription: a radio SIM mode
// reaches the driver only when it changed, and a malformed value is a logged drop.
#include "Telvane/Source/Entitlements/tests/CarrierEntitlementsControllerTestFixture.h"

namespace entitlements::controller_tests {
namespace {

namespace q = kestros::qpc;

TEST_F(ControllerTest, RadioSimModeReachesTheDriverOnlyWhenItChanges) {
    start();
    ASSERT_TRUE(controller_->primaryDriverForTests());
    writer_->clear();
    struct Case {
        q::qpc_object_t value;
        const char* logged;  // nullptr: nothing logged
    };
    const Case cases[] = {
        {q::qpc_int64_create(1), nullptr},  // the value drivers start with
        {q::qpc_int64_create(2), "Radio mode is changing from kModeOne, to kModeTwo"},
        {q::qpc_int64_create(2), nullptr},
        {q::qpc_int64_create(7), "Dropping radio SIM mode delivery that is not 0, 1 or 2"},
        {q::qpc_string_create("2"), "Dropping radio SIM mode delivery that is not 0, 1 or 2"},
        {q::qpc_null_create(), "Dropping radio SIM mode delivery that is not 0, 1 or 2"},
    };
    for (const auto& c : cases) {
        writer_->clear();
        controller_->radioSimModeDelivered(c.value);
        drain();
        if (c.logged) {
            EXPECT_TRUE(writer_->contains(c.logged)) << c.logged << "\n" << writer_->all();
        } else {
            EXPECT_FALSE(writer_->contains("Radio mode is changing")) << writer_->all();
            EXPECT_FALSE(writer_->contains("SIM mode update to")) << writer_->all();
        }
    }
}

}  // namespace
}  // namespace entitlements::controller_tests
