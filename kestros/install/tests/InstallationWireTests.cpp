// The installation service's wire values read by a client: errors and file URLs.
#include <gtest/gtest.h>

#include "kestros/install/InstallationClient.h"
#include "kestros/install/InstallationWire.h"

namespace {

namespace wire = kestros::install::wire;
using kestros::Error;
using kestros::plist::Value;

// Encodes an error and decodes it again, as the service and its client would between them. Domain,
// code, description, the legacy string and the underlying error must all come back.
TEST(InstallationWire, ErrorsSurviveTheRoundTripWithTheirChain) {
    Error inner("NSPOSIXErrorDomain", 2, "No such file");
    Error e(wire::kInstallerErrorDomain, 2, "Process x is required to have an entitlement");
    e.set(wire::kLegacyErrorStringKey, std::string("NotEntitled"));
    e.set("Count", int64_t(3));
    e.setUnderlying(inner);
    auto back = wire::decodeError(wire::encodeError(e));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->domain(), wire::kInstallerErrorDomain);
    EXPECT_EQ(back->code(), 2);
    EXPECT_EQ(back->description(), e.description());
    EXPECT_EQ(back->stringInfo(wire::kLegacyErrorStringKey).value_or(""), "NotEntitled");
    ASSERT_TRUE(back->underlying());
    EXPECT_EQ(back->underlying()->code(), 2);
    // No error travels as null, and decodeError reads null as no error, so an answer without an
    // error needs no form of its own.
    EXPECT_TRUE(wire::encodeError(std::nullopt).isNull());
}

// The line is drawn at the dictionary. A value of another type means no error, while a dictionary
// is an error even when its fields are missing or of the wrong type, so a failure told badly is
// not taken for success.
TEST(InstallationWire, AnswersFromThePeerThatAreNoErrorDictionaries) {
    struct Case {
        const char* what;
        Value value;
        bool isError;
    };
    const Case cases[] = {
        {"null: no error", Value::null(), false},
        {"a string: no error", Value("x"), false},
        {"no domain", Value::dictionary({{"Code", Value(int64_t(1))}}), true},
        {"a code of the wrong type", Value::dictionary({{"Domain", Value("d")}, {"Code", Value("1")}}), true},
        {"user information of the wrong type",
         Value::dictionary({{"Domain", Value("d")}, {"Code", Value(int64_t(7))}, {"UserInfo", Value("x")}}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = wire::decodeError(c.value);
        EXPECT_EQ(e.has_value(), c.isError);
    }
    // Without a domain the sender's code means nothing: Code 1 goes in, and the installer's own
    // domain with code 4 comes out.
    auto malformed = wire::decodeError(Value::dictionary({{"Code", Value(int64_t(1))}}));
    EXPECT_EQ(malformed->domain(), wire::kInstallerErrorDomain);
    EXPECT_EQ(malformed->code(), 4);
}

TEST(InstallationWire, AChainFromThePeerIsBounded) {
    Value v = Value::dictionary({{"Domain", Value("d")}, {"Code", Value(int64_t(0))}});
    // Each turn wraps the dictionary built so far, so code 999 ends up outermost and code 0 lies
    // innermost, 999 links down.
    for (int i = 1; i < 1000; ++i)
        v = Value::dictionary({{"Domain", Value("d")}, {"Code", Value(int64_t(i))}, {"UnderlyingError", v}});
    auto e = wire::decodeError(v);
    ASSERT_TRUE(e);
    int depth = 0;
    // Counts links, not errors: an error with nothing beneath it gives 0, and a depth of 16 stands
    // for 17 errors.
    for (const Error* p = &*e; p->underlying(); p = &*p->underlying()) ++depth;
    EXPECT_LE(depth, 16);
}

TEST(InstallationWire, FileURLs) {
    // The path follows the scheme as it is; the space is not percent-encoded.
    EXPECT_EQ(wire::fileURLString("/var/x y"), "file:///var/x y");
    struct Case {
        Value value;
        std::optional<std::string> path;
    };
    // Only a string with the file scheme and an absolute path right after it gives a path. An
    // empty path, a host before the path, a bare path and a number all give none.
    const Case cases[] = {{Value("file:///var/a"), "/var/a"}, {Value("file://"), std::nullopt}, {Value("file://host/a"), std::nullopt},
                          {Value("/var/a"), std::nullopt},    {Value(int64_t(1)), std::nullopt}};
    for (const auto& c : cases) {
        auto p = wire::pathFromFileURL(c.value);
        EXPECT_EQ(p ? std::optional<std::string>(p->string()) : std::nullopt, c.path) << c.value.description();
    }
}

// Status is required and the percentage is not: a report without Status is refused, and one
// without PercentComplete counts as 0.
TEST(InstallationWire, ProgressReports) {
    auto p = kestros::install::InstallProgress::from(
        Value::dictionary({{"Status", Value("InstallingApplication")}, {"PercentComplete", Value(uint64_t(60))}}));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->status, "InstallingApplication");
    EXPECT_EQ(p->percentComplete, 60u);
    EXPECT_FALSE(kestros::install::InstallProgress::from(Value::dictionary({{"PercentComplete", Value(uint64_t(60))}})));
    EXPECT_FALSE(kestros::install::InstallProgress::from(Value("x")));
    EXPECT_EQ(kestros::install::InstallProgress::from(Value::dictionary({{"Status", Value("S")}}))->percentComplete, 0u);
}

}  // namespace

// The installer takes a package away: the system's folders and what lies in them, the shared
// folders packages lie in and the homes themselves are never one.
TEST(InstallationWire, TheDevicesOwnFoldersAreNoPackage) {
    // The folder is the device's folder that the path would hit, and nullopt marks a path that may
    // be a package.
    struct Case {
        const char* path;
        std::optional<std::string> folder;
    } cases[] = {
        {"/", "/"},
        {"/..", "/"},
        {"relative/pkg", "/"},
        {"/tmp", "/tmp"},
        {"/tmp/", "/tmp"},
        {"/var/mobile/Media/Downloads", "/var/mobile/Media/Downloads"},
        {"/var/mobile/Media", "/var/mobile/Media/Downloads"},
        {"/var/mobile", "/var/mobile/Library"},
        {"/var", "/var/containers"},
        {"/System/Library/Kestros/Entitlements", "/System"},
        {"/var/root/Library/Kestros/CarrierBundleSigner.pem", "/var/root/Library"},
        {"/var/containers/Bundle/Application/A1", "/var/containers"},
        {"/var/mobile/Media/Downloads/../../Library", "/var/mobile/Library"},
        {"/tmp/pkg", std::nullopt},
        {"/var/mobile/Media/Downloads/My", std::nullopt},
        {"/var/mobile/Media/Downloads/My.zip", std::nullopt},
        {"/var/mobile/Documents/pkg", std::nullopt},
        {"/Systemic/pkg", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The answer covers both directions: a path inside /System gives /System, and /var gives
        // /var/containers, which lies beneath it. Dot-dot parts are resolved first, so
        // Downloads/../../Library becomes /var/mobile/Library, and a relative path gives the root.
        // Names match by whole parts, so /Systemic/pkg is free. Downloads and /tmp are refused
        // themselves, but what lies in them is not.
        EXPECT_EQ(kestros::install::wire::deviceFolderIn(c.path), c.folder);
    }
}
