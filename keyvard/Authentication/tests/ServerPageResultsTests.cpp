#include <gtest/gtest.h>

#include "keyvard/Authentication/VRLServerPageResults.h"
#include "kestros/account/VRLAuthenticationResults.h"

namespace {

using keyvard::VRLServerPageResults;
using keyvard::vrl_urlByAddingAccountName;
namespace plist = kestros::plist;

TEST(AccountNameParameterTest, TheNameIsOneQueryValue) {
    struct Case {
        const char* url;
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"https://id.example.test/recover", "first+last", "https://id.example.test/recover?prs_account_nm=first%2Blast"},
        {"https://id.example.test/recover", "ada lune", "https://id.example.test/recover?prs_account_nm=ada%20lune"},
        // A name must not add parameters or a fragment of its own.
        {"https://id.example.test/recover", "a&prs_x=y#z",
         "https://id.example.test/recover?prs_account_nm=a%26prs_x%3Dy%23z"},
        {"https://id.example.test/recover", "100%", "https://id.example.test/recover?prs_account_nm=100%25"},
        {"https://id.example.test/recover", "j\xc3\xb8rn@example.test",
         "https://id.example.test/recover?prs_account_nm=j%C3%B8rn@example.test"},
        // An existing query is joined with "&", and a fragment stays last.
        {"https://id.example.test/recover?lang=en", "kit", "https://id.example.test/recover?lang=en&prs_account_nm=kit"},
        {"https://id.example.test/recover?", "kit", "https://id.example.test/recover?prs_account_nm=kit"},
        {"https://id.example.test/recover#top", "kit", "https://id.example.test/recover?prs_account_nm=kit#top"},
        {"https://id.example.test/recover?a=1", "", "https://id.example.test/recover?a=1"},
    };
    for (const Case& c : cases) EXPECT_EQ(vrl_urlByAddingAccountName(c.url, c.name), c.expected) << c.name;
}

TEST(ServerPageResultsTest, ReadsOnlyNonEmptyTexts) {
    using kestros::account::VRLAuthenticationPasswordKey;
    using kestros::account::VRLAuthenticationUsernameKey;
    auto full = VRLServerPageResults::from(plist::Value::dictionary(
        {{VRLAuthenticationUsernameKey, plist::Value("oda@example.test")}, {VRLAuthenticationPasswordKey, plist::Value("pw")}}));
    EXPECT_EQ(full.username, "oda@example.test");
    EXPECT_EQ(full.password, "pw");
    auto odd = VRLServerPageResults::from(plist::Value::dictionary(
        {{VRLAuthenticationUsernameKey, plist::Value(int64_t(7))}, {VRLAuthenticationPasswordKey, plist::Value("")}}));
    EXPECT_FALSE(odd.username);
    EXPECT_FALSE(odd.password);
    EXPECT_FALSE(VRLServerPageResults::from(plist::Value()).username);
}

}  // namespace
