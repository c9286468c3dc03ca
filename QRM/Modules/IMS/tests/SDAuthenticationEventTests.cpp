// The IMS agent's authentication challenges reach the authentication manager, which answers them.
#include <gtest/gtest.h>

#include "QRM/Modules/IMS/tests/SDRegistrationFixture.h"

namespace sdtest {
namespace {

TEST_F(SDRegistrationTest, AnAuthenticationChallengeFromTheAgentIsAnswered) {
    EXPECT_TRUE(subscribed(kIMSEventAuthenticate));
    auto d = qpc_dictionary_create();
    qpc_dictionary_set_int64(d, "kRegKeyAuthRequestMode", 0);
    const uint8_t rand[] = {1, 2}, autn[] = {3};
    qpc_dictionary_set_data(d, "kRegKeyAuthRequestRand", rand, sizeof rand);
    qpc_dictionary_set_data(d, "kRegKeyAuthRequestToken", autn, sizeof autn);
    qpc_dictionary_set_int64(d, "kRegKeyAuthTransactionId", 12);
    agent->play(kIMSEventAuthenticate, d);
    drain();
    // No SIM on this device: the answer is a failure, with the challenge's transaction.
    auto answers = requestsNamed("kRegAuthChallengeResponse");
    ASSERT_EQ(answers.size(), 1u);
    auto result = qpc_dictionary_get_value(qpc_dictionary_get_value(answers[0], "kRegAuthInfo"), "kRegKeyAuthResult");
    EXPECT_EQ(qpc_dictionary_get_int64(result, "kRegKeyAuthResult"), 3);
    EXPECT_EQ(qpc_dictionary_get_int64(result, "kRegKeyAuthTransactionId"), 12);
}

}  // namespace
}  // namespace sdtest
