// Remote administration scripts: commands in order, the response entries, the stops and their
// codes, against a secure element that answers from a table.
#include <gtest/gtest.h>

#include <map>

#include "kestros/nfc/NFData.h"
#include "kestros/testing/DeviceTest.h"
#include "tapnard/HardwareManager/NFHardwareManagerError.h"
#include "tapnard/HardwareManager/NFRemoteAdminScriptRunner.h"

using namespace tapnard;
using kestros::plist::Value;

namespace {

// A command entry: {"kData", "kMessageName" when named, "kMessageId", "kIgnoreResult" when set}.
Value command(const char* data, const char* name = nullptr, bool ignore = false, Value id = Value(int64_t(7))) {
    kestros::plist::Dictionary d;
    d.set("kData", Value(data));
    if (name) d.set("kMessageName", Value(name));
    d.set("kMessageId", std::move(id));
    if (ignore) d.set("kIgnoreResult", Value(true));
    return std::move(d).freeze();
}

Value script(std::vector<Value> commands) {
    return Value::dictionary({{"kBatchId", "batch-17"}, {"kTaskId", "task-3"}, {"kCommands", Value::array(commands)}});
}

class NFRemoteAdminScriptRunnerTest : public kestros::testing::DeviceTest {
protected:
    NFRemoteAdminScriptRunner::Outcome run(const Value& s) {
        NFRemoteAdminScriptRunner runner(
            this,
            [this](std::span<const uint8_t> c) -> std::optional<kestros::plist::Bytes> {
                auto text = kestros::nfc::NF_asHexString(c);
                sent.push_back(text);
                auto it = answers.find(text);
                if (it == answers.end()) return kestros::nfc::NF_dataWithHexString("9000");
                if (it->second.empty()) return std::nullopt;
                return kestros::nfc::NF_dataWithHexString(it->second);
            },
            [this] { return sent.size() >= endAfter; }, [this] { ++afterRuns; });
        return runner.run(s);
    }
    int levelOf(std::string_view text) {
        auto messages = logs().messages();
        auto priorities = logs().priorities();
        for (size_t i = 0; i < messages.size(); ++i)
            if (messages[i].find(text) != std::string::npos) return priorities[i];
        return -1;
    }
    static std::vector<std::string> responseData(const NFRemoteAdminScriptRunner::Outcome& o) {
        std::vector<std::string> out;
        const Value* responses = o.result ? o.result->get("kCommandsResponse") : nullptr;
        if (responses)
            for (const auto& r : responses->elements()) out.push_back(r.getString("kData").value_or("?"));
        return out;
    }

    std::map<std::string, std::string> answers;  // command → answer hex; "" no answer
    std::vector<std::string> sent;
    size_t endAfter = SIZE_MAX;
    int afterRuns = 0;
};

TEST_F(NFRemoteAdminScriptRunnerTest, StatusWordsDecideWhetherTheScriptGoesOn) {
    struct Case {
        const char* name;
        const char* secondAnswer;
        bool ignoreSecond;
        bool ignoreThird;
        const char* thirdAnswer;
        std::vector<std::string> responses;
        uint32_t status;
        std::optional<uint32_t> error;
        bool incomplete;
        const char* line;
        int level;
    } cases[] = {
        {"second fails", "6A82", false, false, "9000", {"01029000", "6A82"}, 0x6A82, kNFResultCommandError, true,
         "R-APDU Error: 0x6a82", 3},
        {"second fails, ignored", "6A82", true, false, "0A9000", {"01029000", "6A82", "0A9000"}, 0x9000, std::nullopt,
         false, "Ignoring R-APDU Error: 0x6a82", 5},
        {"last fails, ignored", "9000", false, true, "6A82", {"01029000", "9000", "6A82"}, 0x6A82, std::nullopt, false,
         "Ignoring R-APDU Error: 0x6a82", 5},
        {"last fails", "9000", false, false, "6A82", {"01029000", "9000", "6A82"}, 0x6A82, kNFResultCommandError, false,
         "R-APDU Error: 0x6a82", 3},
        {"an answer without a status word", "9000", false, false, "90", {"01029000", "9000", "90"}, 0,
         kNFResultCommandError, false, "R-APDU Error: 0x0000", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        sent.clear();
        answers = {{"80CA00FE00", "01029000"}, {"80E60C0000", c.secondAnswer}, {"80E8000000", c.thirdAnswer}};
        auto o = run(script({command("80CA00FE00", "GET"), command("80E60C0000", "INSTALL", c.ignoreSecond),
                             command("80E8000000", nullptr, c.ignoreThird)}));
        EXPECT_EQ(responseData(o), c.responses);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.error, c.error);
        ASSERT_TRUE(o.result);
        EXPECT_EQ(o.result->contains("incompletedExecution"), c.incomplete);
        if (c.incomplete) {
            EXPECT_TRUE(o.result->get("incompletedExecution")->truthValue());
        }
        EXPECT_EQ(levelOf(c.line), c.level);
        EXPECT_EQ(sent.size(), c.responses.size());
        EXPECT_EQ(afterRuns, 1);
        afterRuns = 0;
    }
}

TEST_F(NFRemoteAdminScriptRunnerTest, TheResultCarriesTheScriptsIdentifiersAndOneEntryPerAnswer) {
    auto o = run(script({command("80CA00FE00", "GET", false, Value("m-1")), command("80CA00CF00", nullptr)}));
    ASSERT_TRUE(o.result);
    EXPECT_FALSE(o.error);
    EXPECT_EQ(o.result->getInt("kVersion"), 1);
    EXPECT_EQ(o.result->getString("kBatchId"), "batch-17");
    EXPECT_EQ(o.result->getString("kTaskId"), "task-3");
    EXPECT_FALSE(o.result->contains("incompletedExecution"));
    const Value* responses = o.result->get("kCommandsResponse");
    ASSERT_TRUE(responses && responses->size() == 2);
    const Value& named = responses->elements()[0];
    EXPECT_EQ(named.getString("kMessageName"), "GET_RESP");
    EXPECT_EQ(named.getString("kMessageId"), "m-1");
    EXPECT_EQ(named.getString("kData"), "9000");
    const Value& unnamed = responses->elements()[1];
    EXPECT_FALSE(unnamed.contains("kMessageName"));
    EXPECT_EQ(unnamed.getInt("kMessageId"), 7);

    // Without a task identifier, or a message identifier, the key is left out.
    auto plain = run(Value::dictionary(
        {{"kBatchId", "b"}, {"kCommands", Value::array({Value::dictionary({{"kData", "80CA00FE00"}})})}}));
    ASSERT_TRUE(plain.result);
    EXPECT_FALSE(plain.result->contains("kTaskId"));
    EXPECT_FALSE(plain.result->get("kCommandsResponse")->elements()[0].contains("kMessageId"));
}

TEST_F(NFRemoteAdminScriptRunnerTest, ACommandThatCannotBeDecodedOrSentStopsTheScriptWithoutAnEntry) {
    struct Case {
        const char* name;
        Value second;
        uint32_t error;
        const char* line;
        size_t sent;
    } cases[] = {
        {"not hex", command("80ZZ", "PUT"), kNFResultDecodingError, "Invalid C-APDU PUT", 1},
        {"odd digits", command("80E", "PUT"), kNFResultDecodingError, "Invalid C-APDU PUT", 1},
        {"empty", command("", "PUT"), kNFResultDecodingError, "Invalid C-APDU PUT", 1},
        {"no data", Value::dictionary({{"kMessageName", "PUT"}}), kNFResultDecodingError, "Invalid C-APDU PUT", 1},
        {"not a dictionary", Value("80CA00FE00"), kNFResultDecodingError, "Invalid C-APDU", 1},
        {"no answer, named", command("80D8000000", "PUT"), kNFResultStackError, "Failed to execute C-APDU PUT", 2},
        {"no answer, unnamed", command("80D8000000"), kNFResultStackError, "Failed to execute C-APDU 80D8000000", 2},
    };
    answers = {{"80D8000000", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        sent.clear();
        auto o = run(script({command("80CA00FE00", "GET"), c.second, command("80CA00CF00")}));
        EXPECT_EQ(o.error, c.error);
        EXPECT_EQ(o.status, 0x9000u);
        EXPECT_EQ(responseData(o), std::vector<std::string>{"9000"});
        ASSERT_TRUE(o.result);
        EXPECT_TRUE(o.result->contains("incompletedExecution"));
        EXPECT_EQ(levelOf(c.line), 3);
        EXPECT_EQ(sent.size(), c.sent);
    }
}

TEST_F(NFRemoteAdminScriptRunnerTest, AnEndedSessionAbortsBeforeTheNextCommand) {
    endAfter = 1;
    auto o = run(script({command("80CA00FE00"), command("80CA00CF00")}));
    EXPECT_EQ(o.error, kNFResultAborted);
    EXPECT_EQ(levelOf("Aborted"), 5);
    EXPECT_EQ(responseData(o), std::vector<std::string>{"9000"});
    EXPECT_EQ(o.status, 0x9000u);
    EXPECT_EQ(afterRuns, 1);
}

TEST_F(NFRemoteAdminScriptRunnerTest, ScriptsWithoutBatchOrCommandsAreRefusedUntouched) {
    struct Case {
        const char* name;
        Value script;
        const char* line;
    } cases[] = {
        {"no batch", Value::dictionary({{"kCommands", Value::array({command("80CA00FE00")})}}), "Missing batch ID"},
        {"no commands", Value::dictionary({{"kBatchId", "b"}}), "Missing commands"},
        {"commands not an array", Value::dictionary({{"kBatchId", "b"}, {"kCommands", "80CA00FE00"}}),
         "Missing commands"},
        {"not a dictionary", Value::array({}), "Missing batch ID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        auto o = run(c.script);
        EXPECT_EQ(o.error, kNFResultMissingParameter);
        EXPECT_FALSE(o.result);
        EXPECT_EQ(o.status, 0u);
        EXPECT_EQ(levelOf(c.line), 3);
    }
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(afterRuns, 0);
}

TEST_F(NFRemoteAdminScriptRunnerTest, AnEmptyScriptIsAnUnexpectedResultAfterTheRefresh) {
    auto o = run(script({}));
    EXPECT_EQ(o.error, kNFResultUnexpectedResult);
    EXPECT_FALSE(o.result);
    EXPECT_EQ(o.status, 0u);
    EXPECT_EQ(levelOf("No response from SE"), 3);
    EXPECT_EQ(afterRuns, 1);
}

}  // namespace
