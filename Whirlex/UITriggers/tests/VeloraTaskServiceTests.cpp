// The assistant's tasks: context from the providers oldest first, the next event as a navigation,
// everything else and foreign tasks failed with their codes.

#include <gtest/gtest.h>

#include "Whirlex/UITriggers/WLXVeloraServices.h"
#include "Whirlex/UITriggers/WLXVeloraTaskServiceHandler.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {
namespace {

using namespace kestros;
using plist::Value;

struct Provider : WUISVeloraContextProvider {
    explicit Provider(std::string c) : context(std::move(c)) {}
    std::optional<std::string> createVeloraContext() override { return context; }
    std::string context;
};

class VeloraTaskServiceTest : public kestros::testing::DeviceTest {
protected:
    // Hands the handler a task that holds nothing but a request class and returns its answer. If
    // the completion has not run by the end of the drain, the result is a default Value, which
    // fails the callers' comparisons.
    Value ask(const std::string& service, const std::string& requestClass) {
        Value answer;
        WLXVeloraTaskServiceHandler::sharedInstance()->handleVeloraTask(
            service, Value::dictionary({{wlx::kWLXSVeloraTaskRequestClassKey, Value(requestClass)}}),
            [&](Value r) { answer = std::move(r); });
        drain();
        return answer;
    }
};

TEST_F(VeloraTaskServiceTest, AContextRequestIsAnsweredFromTheProvidersOldestFirst) {
    auto bottom = std::make_shared<Provider>("clock face");
    auto top = std::make_shared<Provider>("weather glance");
    WLXVeloraContextManager::sharedInstance()->addContextProvider(bottom);
    WLXVeloraContextManager::sharedInstance()->addContextProvider(top);
    auto r = ask(wlx::WLXSVeloraTaskServiceMachServiceName, wlx::kWLXSVeloraContextRequestClass);
    // The whole dictionary is compared, so an extra key, a missing key or a swapped order of the
    // two contexts fails the test.
    EXPECT_EQ(r, Value::dictionary({{wlx::kWLXSVeloraTaskResponseKey, Value(wlx::kWLXSVeloraContextResponse)},
                                    {wlx::kWLXSVeloraTaskContextKey,
                                     Value::array({Value("clock face"), Value("weather glance")})}}));
}

TEST_F(VeloraTaskServiceTest, OtherRequestsAndForeignTasksFailWithTheirCodes) {
    struct Case {
        const char* service;
        const char* requestClass;
        int64_t code;
    };
    // An unsupported class and an empty one both give code 1 on the assistant's own service. The
    // last case pairs a valid class with a foreign service and expects 2, which shows that the
    // service is checked as well as the class.
    for (auto c : {Case{wlx::WLXSVeloraTaskServiceMachServiceName, "AFSetAlarmRequest", 1},
                   Case{wlx::WLXSVeloraTaskServiceMachServiceName, "", 1},
                   Case{"com.x.other.tasks", wlx::kWLXSVeloraContextRequestClass, 2}}) {
        SCOPED_TRACE(c.requestClass);
        auto r = ask(c.service, c.requestClass);
        // The domain is the same for both kinds of failure, so a caller tells them apart by the
        // code.
        EXPECT_EQ(r.getString(wlx::kWLXSVeloraTaskErrorDomainKey), kWLXVeloraContextErrorDomain);
        EXPECT_EQ(r.getInt(wlx::kWLXSVeloraTaskErrorCodeKey), c.code);
    }
}

}  // namespace
}  // namespace whirlex
