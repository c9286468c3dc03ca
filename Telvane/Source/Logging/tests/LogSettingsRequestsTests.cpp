#include "Telvane/Source/Logging/LogSettingsRequests.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QRM/Source/Common/QRMLog.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "Telvane/Source/TVNQpcServer/tests/QpcServerTestSupport.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"

namespace {

namespace q = kestros::qpc;
using q::qpc_object_t;

const std::vector<std::string> kInternal = {"internal"};

class LogSettingsRequestsTest : public telvane::testing::QpcServerTest {
protected:
    static qpc_object_t request(const char* name, std::initializer_list<std::pair<const char*, qpc_object_t>> keys) {
        qpc_object_t r = makeRequest(name);
        for (const auto& [k, v] : keys) q::qpc_dictionary_set_value(r, k, v);
        return r;
    }
    // Calls the handler directly with a fresh reply dictionary.
    template <class Handler>
    static qpc_object_t call(Handler handler, const qpc_object_t& r) {
        qpc_object_t reply = q::qpc_dictionary_create();
        handler(r, reply);
        return reply;
    }
    static bool has(const qpc_object_t& d, const char* key) { return q::qpc_dictionary_get_value(d, key) != nullptr; }
    static std::string str(const qpc_object_t& d, const char* key) {
        const char* s = q::qpc_dictionary_get_string(d, key);
        return s ? s : "";
    }
    static qpc_object_t T() { return q::qpc_bool_create(true); }
    static qpc_object_t S(const char* s) { return q::qpc_string_create(s); }
};

// ---- entitlement --------------------------------------------------------------------------------

TEST_F(LogSettingsRequestsTest, ClientsWithoutInternalEntitlementAreRefused) {
    QRMLog::instance().setGlobalLogging(true, false, 0);
    for (const char* name : {"kModifyLogSettings", "kModuleOperation", "kQRMPropertyOperation"}) {
        qpc_object_t r = request(name, {{"kGlobalLogEnabled", T()}, {"kModuleOperation", S("connect")}});
        qpc_object_t reply = sendWithReply(r, {"spi"});
        ASSERT_EQ(q::qpc_get_type(reply), q::QPC_TYPE_DICTIONARY) << name;
        EXPECT_EQ(q::qpc_dictionary_get_int64(reply, "kPosixError"), EACCES) << name;
        EXPECT_FALSE(has(reply, "endpoint")) << name;
    }
    EXPECT_FALSE(QRMLog::instance().isGlobalLogging());
}

// ---- kModifyLogSettings -------------------------------------------------------------------------

TEST_F(LogSettingsRequestsTest, SwitchAndConfigReadAnswerInOneDeferredReply) {
    qpc_object_t reply =
        sendWithReply(request("kModifyLogSettings", {{"kGlobalLogEnabled", T()}, {"kGetLogConfig", T()}}), kInternal);
    ASSERT_EQ(q::qpc_get_type(reply), q::QPC_TYPE_DICTIONARY);
    EXPECT_TRUE(q::qpc_dictionary_get_bool(reply, "kGlobalLogEnabled"));
    EXPECT_EQ(q::qpc_get_type(q::qpc_dictionary_get_value(reply, "kGetLogConfig")), q::QPC_TYPE_DICTIONARY);
    EXPECT_TRUE(QRMLog::instance().isGlobalLogging());
    QRMLog::instance().setGlobalLogging(true, false, 0);
}

TEST_F(LogSettingsRequestsTest, OnlyTheFirstConfigOperationRuns) {
    struct Case {
        std::vector<const char*> keys;
        const char* answered;
        std::vector<const char*> absent;
    } cases[] = {
        {{"kGetLogDomains", "kSetLogConfig"}, "kGetLogDomains", {"kSetLogConfig"}},
        {{"kGetLogConfig", "kSetLogConfig"}, "kGetLogConfig", {"kSetLogConfig"}},
        {{"kSetLogConfig", "kResetLogConfig", "kGetSavedLogConfig"}, "kSetLogConfig", {"kGetSavedLogConfig"}},
    };
    for (const auto& c : cases) {
        qpc_object_t r = makeRequest("kModifyLogSettings");
        for (const char* k : c.keys) {
            if (std::string(k) == "kSetLogConfig") {
                qpc_object_t config = q::qpc_dictionary_create();
                q::qpc_dictionary_set_value(config, "kDomainLogLevels", q::qpc_dictionary_create());
                q::qpc_dictionary_set_value(r, k, config);
            } else {
                q::qpc_dictionary_set_bool(r, k, true);
            }
        }
        qpc_object_t reply = sendWithReply(r, kInternal);
        ASSERT_EQ(q::qpc_get_type(reply), q::QPC_TYPE_DICTIONARY) << c.answered;
        EXPECT_TRUE(has(reply, c.answered)) << c.answered;
        for (const char* k : c.absent) EXPECT_FALSE(has(reply, k)) << c.answered << " " << k;
    }
}

TEST_F(LogSettingsRequestsTest, SetLogConfigAppliesTheDomainLevels) {
    qpc_object_t levels = q::qpc_dictionary_create();
    q::qpc_dictionary_set_int64(levels, "test.domain", 70);
    qpc_object_t config = q::qpc_dictionary_create();
    q::qpc_dictionary_set_value(config, "kDomainLogLevels", levels);
    qpc_object_t reply = sendWithReply(request("kModifyLogSettings", {{"kSetLogConfig", config}}), kInternal);
    EXPECT_TRUE(q::qpc_dictionary_get_bool(reply, "kSetLogConfig"));
    reply = sendWithReply(request("kModifyLogSettings", {{"kGetLogConfig", T()}}), kInternal);
    qpc_object_t got = q::qpc_dictionary_get_dictionary(q::qpc_dictionary_get_value(reply, "kGetLogConfig"),
                                                        "kDomainLogLevels");
    EXPECT_EQ(q::qpc_dictionary_get_int64(got, "test.domain"), 70);
}

TEST_F(LogSettingsRequestsTest, SetLogConfigThatIsNoDictionaryAnswersFalse) {
    for (qpc_object_t v : {T(), S("{}"), q::qpc_array_create()}) {
        qpc_object_t reply = call(handleModifyLogSettings, request("kModifyLogSettings", {{"kSetLogConfig", v}}));
        ASSERT_EQ(q::qpc_get_type(reply), q::QPC_TYPE_DICTIONARY);
        ASSERT_TRUE(has(reply, "kSetLogConfig"));
        EXPECT_FALSE(q::qpc_dictionary_get_bool(reply, "kSetLogConfig"));
    }
}

TEST_F(LogSettingsRequestsTest, QueryCombinesWithSavedConfig) {
    QRMLog::instance().setGlobalLogging(true, false, 0);
    QRMLog::instance().setLogEnabled(true);
    qpc_object_t reply = call(handleModifyLogSettings,
                              request("kModifyLogSettings", {{"kQueryLogSettings", T()}, {"kGetSavedLogConfig", T()}}));
    EXPECT_FALSE(q::qpc_dictionary_get_bool(reply, "kGlobalLogEnabled"));
    EXPECT_TRUE(q::qpc_dictionary_get_bool(reply, "kQRMLogEnabled"));
    EXPECT_FALSE(q::qpc_dictionary_get_bool(reply, "kConsoleLogEnabled"));
    EXPECT_EQ(q::qpc_get_type(q::qpc_dictionary_get_value(reply, "kGetSavedLogConfig")), q::QPC_TYPE_DICTIONARY);
}

TEST_F(LogSettingsRequestsTest, MistypedSwitchesReadAsFalse) {
    QRMLog::instance().setGlobalLogging(true, true, 0);
    qpc_object_t reply = call(handleModifyLogSettings, request("kModifyLogSettings", {{"kGlobalLogEnabled", S("yes")}}));
    EXPECT_FALSE(q::qpc_dictionary_get_bool(reply, "kGlobalLogEnabled"));
    EXPECT_FALSE(QRMLog::instance().isGlobalLogging());
}

TEST_F(LogSettingsRequestsTest, TextLogSwitchIsEchoed) {
    for (bool on : {true, false}) {
        qpc_object_t reply = call(handleModifyLogSettings,
                                  request("kModifyLogSettings", {{"kQRMLogEnabled", q::qpc_bool_create(on)}}));
        ASSERT_TRUE(has(reply, "kQRMLogEnabled"));
        EXPECT_EQ(q::qpc_dictionary_get_bool(reply, "kQRMLogEnabled"), on);
        EXPECT_FALSE(has(reply, "kGlobalLogEnabled"));
    }
}

TEST_F(LogSettingsRequestsTest, ConsoleWithoutReachableHelperAnswersFalse) {
    qpc_object_t reply = call(handleModifyLogSettings, request("kModifyLogSettings", {{"kConsoleLogEnabled", T()}}));
    ASSERT_TRUE(has(reply, "kConsoleLogEnabled"));
    EXPECT_FALSE(q::qpc_dictionary_get_bool(reply, "kConsoleLogEnabled"));
    EXPECT_FALSE(QRMLog::instance().hasPolledIO());
}

// ---- kModuleOperation ---------------------------------------------------------------------------

TEST_F(LogSettingsRequestsTest, ModuleSetThenGetGoesThroughThePropertyServer) {
    qpc_object_t reply = sendWithReply(request("kModuleOperation", {{"kModuleOperation", S("set")},
                                                                    {"kModuleResourcePath", S("/tvn/props/auto_answer")},
                                                                    {"kModuleValue", T()}}),
                                       kInternal);
    ASSERT_EQ(q::qpc_get_type(reply), q::QPC_TYPE_DICTIONARY);
    EXPECT_TRUE(q::qpc_dictionary_get_bool(reply, "kModuleValue"));
    reply = sendWithReply(request("kModuleOperation", {{"kModuleOperation", S("get")},
                                                       {"kModuleResourcePath", S("/tvn/props/auto_answer")}}),
                          kInternal);
    ASSERT_EQ(q::qpc_get_type(reply), q::QPC_TYPE_DICTIONARY);
    EXPECT_TRUE(q::qpc_dictionary_get_bool(reply, "kModuleValue"));
}

TEST_F(LogSettingsRequestsTest, ModuleGetWithEmptyPathAnswersEmptyAtOnce) {
    for (qpc_object_t path : {S(""), q::qpc_int64_create(3), qpc_object_t()}) {
        qpc_object_t r = request("kModuleOperation", {{"kModuleOperation", S("get")}});
        if (path) q::qpc_dictionary_set_value(r, "kModuleResourcePath", path);
        qpc_object_t reply = call(handleModuleOperation, r);
        ASSERT_EQ(q::qpc_get_type(reply), q::QPC_TYPE_DICTIONARY);
        EXPECT_EQ(q::qpc_dictionary_get_count(reply), 0u);
    }
}

TEST_F(LogSettingsRequestsTest, ModuleConnectHandsOutAnEndpointThatReachesTheBus) {
    TVNRestServer::instance()->execute_async([] { TVNRestServer::instance()->start_sync(); });
    drain();
    qpc_object_t reply = sendWithReply(request("kModuleOperation", {{"kModuleOperation", S("connect")}}), kInternal);
    qpc_object_t endpoint = q::qpc_dictionary_get_value(reply, "endpoint");
    ASSERT_EQ(q::qpc_get_type(endpoint), q::QPC_TYPE_ENDPOINT);
    EXPECT_EQ(q::qpc_get_type(connectionFromEndpoint(endpoint)), q::QPC_TYPE_CONNECTION);
}

TEST_F(LogSettingsRequestsTest, UnknownModuleOperationLeavesReplyEmpty) {
    qpc_object_t reply = call(handleModuleOperation, request("kModuleOperation", {{"kModuleOperation", S("drop")}}));
    EXPECT_EQ(q::qpc_dictionary_get_count(reply), 0u);
}

// ---- kQRMPropertyOperation ----------------------------------------------------------------------

TEST_F(LogSettingsRequestsTest, PersistentPropertiesGetSetAndClear) {
    auto op = [](const char* operation, const char* name, const char* value = nullptr) {
        qpc_object_t r = request("kQRMPropertyOperation", {{"kQRMPropertyOperation", S(operation)}});
        if (name) q::qpc_dictionary_set_string(r, "kQRMPropertyName", name);
        if (value) q::qpc_dictionary_set_string(r, "kQRMPropertyValue", value);
        return call(handleQRMPropertyOperation, r);
    };
    EXPECT_EQ(str(op("get", "Test::fValue"), "kQRMPropertyValue"), kQRMPropertyMissingValue);
    EXPECT_EQ(q::qpc_dictionary_get_count(op("set", "Test::fValue", "0x1")), 0u);
    EXPECT_EQ(str(op("get", "Test::fValue"), "kQRMPropertyValue"), "0x1");

    // A name with "=" could not be read back: refused with an error, nothing stored.
    EXPECT_EQ(q::qpc_dictionary_get_int64(op("set", "Bad=Name", "1"), "kPosixError"), EINVAL);
    EXPECT_EQ(str(op("get", "Bad=Name"), "kQRMPropertyValue"), kQRMPropertyMissingValue);

    // Empty names do nothing.
    EXPECT_EQ(q::qpc_dictionary_get_count(op("get", "")), 0u);
    EXPECT_EQ(q::qpc_dictionary_get_count(op("set", nullptr, "x")), 0u);

    op("clear", nullptr);
    EXPECT_EQ(str(op("get", "Test::fValue"), "kQRMPropertyValue"), kQRMPropertyMissingValue);
}

}  // namespace
