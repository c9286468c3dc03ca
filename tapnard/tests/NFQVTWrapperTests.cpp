#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "kestros/device/System.h"
#include "kestros/keychain/Keychain.h"
#include "kestros/keychain/SecurityLibrary.h"
#include "kestros/nfc/KVQService.h"
#include "kestros/nfc/KernelService.h"
#include "kestros/nfc/QVTService.h"
#include "kestros/root/Root.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/testing/DeviceTest.h"
#include "tapnard/SCred/KVQLib.h"
#include "tapnard/SecureElementWrapper/NFQVTWrapper.h"
#include "tapnard/SecureElementWrapper/QVTLib.h"

using namespace kestros;
using namespace tapnard;
namespace kernel = kestros::nfc::kernel;
using Bytes = std::vector<uint8_t>;
using kestros::nfc::NFDataRelease;
using plist::Value;

namespace {

// Fixed answers by command, every request recorded.
class ScriptedQVT : public kernel::Service {
public:
    std::map<uint8_t, Bytes> answers;
    std::map<uint8_t, kernel::Return> results;
    std::vector<Bytes> requests;
    kernel::Return openResult = kernel::kReturnSuccess;
    int opens = 0;

    kernel::Return openUserClient(pid_t, uint32_t type) override {
        ++opens;
        return type == 0 ? openResult : kernel::kReturnUnsupported;
    }
    kernel::Return callStructMethod(uint32_t, const uint8_t* in, size_t inSize, uint8_t* out, size_t* outSize) override {
        requests.emplace_back(in, in + inSize);
        const uint8_t command = inSize > 4 ? in[4] : 0;
        if (auto it = results.find(command); it != results.end()) return it->second;
        const Bytes& a = answers[command];
        if (a.size() > *outSize) return kernel::kReturnNoSpace;
        if (!a.empty()) std::memcpy(out, a.data(), a.size());
        *outSize = a.size();
        return kernel::kReturnSuccess;
    }
    std::vector<Bytes> of(uint8_t command) const {
        std::vector<Bytes> out;
        for (const auto& r : requests)
            if (r.size() > 4 && r[4] == command) out.push_back(r);
        return out;
    }
};

Bytes range(uint8_t first, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(first + i);
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes header(uint8_t command) { return {'c', 'T', 'V', 'Q', command, 0, 0, 0}; }
Bytes u32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes padded(const Bytes& b, size_t n) {
    Bytes out = b;
    out.resize(n, 0);
    return out;
}

const Bytes kHandle = range(0x10, 20);
const Bytes kSEID = range(0x40, 12);
const Bytes kChallenge = range(0xA0, 8);
const Bytes kResponse = range(0xB0, 16);

class QVTClientTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        QVTResetForTesting();
        KVQResetForTesting();
        qvt = std::make_shared<ScriptedQVT>();
        qvt->answers[1] = range(0xC0, 8);
        qvt->answers[2] = cat({u32(1), range(0xD0, 8)});
        qvt->answers[7] = cat({u32(2), range(0xE0, 16), range(0xF0, 8)});
        qvt->answers[3] = cat({{0x2C, 0x01}, range(0x60, 8)});
        qvt->answers[4] = cat({range(0x70, 16), range(0x80, 8)});
        kernel::registerService(kQVTServiceName, qvt);
    }
    void TearDown() override {
        QVTResetForTesting();
        KVQResetForTesting();
        DeviceTest::TearDown();
    }
    // The keychain as the daemon has it: the library at its path, a passcode, the entitlement.
    void provideKeychain(bool entitled = true) {
        const auto library = root::path(keychain::kSecurityLibraryPath);
        std::filesystem::create_directories(library.parent_path());
        std::filesystem::copy_file(TAPNARD_SECURITY_LIBRARY, library,
                                   std::filesystem::copy_options::overwrite_existing);
        ASSERT_TRUE(security::keybag::setPasscode("2468").ok());
        if (entitled)
            keychain::setSelfEntitlementsForTesting(Value::dictionary(
                {{"keychain-access-groups", Value::array({Value("com.quillon.other"), Value(kQVTKeychainGroup)})}}));
    }
    Value itemQuery(bool withData) {
        std::vector<plist::Entry> e{{keychain::kClass, Value(keychain::kClassGenericPassword)},
                                    {keychain::kAccessGroup, Value(kQVTKeychainGroup)},
                                    {keychain::kService, Value(kQVTKeychainService)}};
        if (withData) e.emplace_back(keychain::kReturnAttributes, Value(true));
        if (withData) e.emplace_back(keychain::kReturnData, Value(true));
        return Value::dictionary(std::move(e));
    }
    std::optional<Value> storedItem() {
        Value found;
        if (keychain::copyMatching(itemQuery(true), &found) != keychain::errSecSuccess) return std::nullopt;
        return found;
    }
    std::shared_ptr<ScriptedQVT> qvt;
};

}  // namespace

TEST_F(QVTClientTest, RequestsAndAnswersAreTheFixedRecords) {
    // The probe is refused: host-random mode stays off and the random fields stay zero.
    qvt->results[6] = kernel::kReturnUnsupported;
    auto challenge = NFQVTWrapper::qvtGetHostChallenge();
    ASSERT_TRUE(challenge);
    EXPECT_EQ(*challenge, range(0xC0, 8));
    EXPECT_FALSE(QVTIsHostRandomMode());
    ASSERT_GE(qvt->requests.size(), 2u);
    EXPECT_EQ(qvt->requests[0], header(6));
    EXPECT_EQ(qvt->requests[1], header(1));

    uint8_t validation = 0;
    std::optional<Bytes> pin = Bytes{1};
    auto cryptogram = NFQVTWrapper::qvtAuthorize(3, kHandle, kSEID, kChallenge, kResponse, &validation, &pin);
    ASSERT_TRUE(cryptogram);
    EXPECT_EQ(*cryptogram, range(0xD0, 8));
    EXPECT_EQ(validation, 1);
    EXPECT_FALSE(pin);
    const Bytes authorise = cat({header(2), u32(3), u32(20), padded(kHandle, 64), padded(kSEID, 24), kChallenge,
                                 Bytes(kResponse.begin(), kResponse.begin() + 8),
                                 Bytes(kResponse.begin() + 8, kResponse.end()), Bytes(8, 0)});
    ASSERT_EQ(authorise.size(), 136u);
    EXPECT_EQ(qvt->of(2).at(0), authorise);

    cryptogram = NFQVTWrapper::qvtAuthorize(5, kHandle, kSEID, kChallenge, kResponse, &validation, &pin);
    ASSERT_TRUE(cryptogram);
    EXPECT_EQ(*cryptogram, range(0xF0, 8));
    ASSERT_TRUE(pin);
    EXPECT_EQ(*pin, range(0xE0, 16));
    Bytes withPIN = authorise;
    withPIN[4] = 7;
    withPIN[8] = 5;
    EXPECT_EQ(qvt->of(7).at(0), withPIN);

    uint16_t timeout = 0;
    Bytes zez;
    ASSERT_TRUE(NFQVTWrapper::qvtGetAuthorizationTimeout(kSEID, kChallenge, kResponse, &timeout, &zez));
    EXPECT_EQ(timeout, 300);
    EXPECT_EQ(zez, range(0x60, 8));
    EXPECT_EQ(qvt->of(3).at(0), cat({header(3), padded(kSEID, 24), kChallenge, kResponse, Bytes(8, 0)}));

    Bytes random;
    ASSERT_TRUE(NFQVTWrapper::qvtResetAuthRandom(kSEID, &random, &zez));
    EXPECT_EQ(random, range(0x70, 16));
    EXPECT_EQ(zez, range(0x80, 8));
    // Outside host-random mode the kernel effaces its own random.
    EXPECT_EQ(qvt->of(5).at(0), header(5));
    EXPECT_EQ(qvt->of(4).at(0), cat({header(4), padded(kSEID, 24), Bytes(8, 0)}));
    EXPECT_EQ(qvt->opens, 1);
}

TEST_F(QVTClientTest, ArgumentsOutOfRangeAreRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        Bytes handle, seid, challenge, response;
    };
    const Case cases[] = {
        {"handle of 65", range(0, 65), kSEID, kChallenge, kResponse},
        {"SEID of 25", kHandle, range(0, 25), kChallenge, kResponse},
        {"challenge of 7", kHandle, kSEID, range(0, 7), kResponse},
        {"response of 15", kHandle, kSEID, kChallenge, range(0, 15)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t validation = 9;
        EXPECT_FALSE(NFQVTWrapper::qvtAuthorize(3, c.handle, c.seid, c.challenge, c.response, &validation, nullptr));
        EXPECT_FALSE(NFQVTWrapper::qvtAuthorize(5, c.handle, c.seid, c.challenge, c.response, &validation, nullptr));
        EXPECT_EQ(validation, 9);
    }
    EXPECT_TRUE(logs().contains("Failed to authorize: -4"));
    EXPECT_TRUE(logs().contains("Failed to authorize with PIN: -4"));
    EXPECT_FALSE(NFQVTWrapper::qvtGetAuthorizationTimeout(range(0, 25), kChallenge, kResponse, nullptr, nullptr));
    EXPECT_TRUE(logs().contains("Failed to get activation timeout: -4"));
    NFData* random = nullptr;
    NFData* zez = nullptr;
    EXPECT_EQ(QVTGetAuthorizationRandom(nullptr, &random, &zez), kQVTBadArgument);
    EXPECT_EQ(QVTGetHostChallenge(nullptr), kQVTBadArgument);
    EXPECT_EQ(readAuthRandom(nullptr), kQVTBadArgument);
    EXPECT_TRUE(qvt->requests.empty());
}

TEST_F(QVTClientTest, AnswersOfAnotherSizeAndKernelErrorsFail) {
    qvt->results[6] = kernel::kReturnUnsupported;
    qvt->answers[2] = cat({u32(1), range(0xD0, 7)});  // 11 bytes
    uint32_t kind = 0;
    NFData* cryptogram = nullptr;
    nfc::NFData h{const_cast<uint8_t*>(kHandle.data()), uint32_t(kHandle.size())};
    nfc::NFData s{const_cast<uint8_t*>(kSEID.data()), uint32_t(kSEID.size())};
    nfc::NFData c{const_cast<uint8_t*>(kChallenge.data()), 8};
    nfc::NFData r{const_cast<uint8_t*>(kResponse.data()), 8};
    EXPECT_EQ(QVTAuthorize(3, &h, &s, &c, &r, &r, &kind, &cryptogram), kQVTFailure);
    EXPECT_EQ(cryptogram, nullptr);
    qvt->results[1] = kernel::kReturnNotPermitted;
    EXPECT_FALSE(NFQVTWrapper::qvtGetHostChallenge());
    EXPECT_TRUE(logs().contains("Failed to get host challenge: " + std::to_string(kernel::kReturnNotPermitted)));
    qvt->results[5] = kernel::kReturnError;
    Bytes random, zez;
    EXPECT_FALSE(NFQVTWrapper::qvtResetAuthRandom(kSEID, &random, &zez));
    EXPECT_TRUE(logs().contains("Failed to efface: " + std::to_string(kernel::kReturnError)));
    qvt->results.erase(5);
    qvt->answers[4] = range(0, 23);
    EXPECT_FALSE(NFQVTWrapper::qvtResetAuthRandom(kSEID, &random, &zez));
    EXPECT_TRUE(logs().contains("Failed to generate: -6"));
}

TEST_F(QVTClientTest, NoServiceFailsAndAFailedOpenIsRetried) {
    kernel::removeService(kQVTServiceName);
    EXPECT_FALSE(NFQVTWrapper::qvtGetHostChallenge());
    EXPECT_TRUE(logs().contains("Failed to get host challenge: -6"));
    kernel::registerService(kQVTServiceName, qvt);
    qvt->openResult = kernel::kReturnNotPermitted;
    NFData* challenge = nullptr;
    EXPECT_EQ(QVTGetHostChallenge(&challenge), kernel::kReturnNotPermitted);
    qvt->openResult = kernel::kReturnSuccess;
    EXPECT_EQ(QVTGetHostChallenge(&challenge), kQVTSuccess);
    NFDataRelease(challenge);
    EXPECT_EQ(qvt->opens, 2);
    EXPECT_TRUE(QVTIsHostRandomMode());
}

TEST_F(QVTClientTest, ValidationKindsMapByAuthorisationType) {
    struct Case {
        int32_t type;
        uint32_t kind;
        uint8_t validation;
    };
    const Case cases[] = {{3, 1, 1}, {3, 2, 2}, {5, 1, 5}, {5, 2, 6}, {3, 3, 0x77}, {5, 0, 0x77}};
    qvt->results[6] = kernel::kReturnUnsupported;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.type << "/" << c.kind);
        qvt->answers[2] = cat({u32(c.kind), range(0xD0, 8)});
        qvt->answers[7] = cat({u32(c.kind), range(0xE0, 16), range(0xF0, 8)});
        uint8_t validation = 0x77;
        logs().clear();
        auto cryptogram = NFQVTWrapper::qvtAuthorize(c.type, kHandle, kSEID, kChallenge, kResponse, &validation, nullptr);
        ASSERT_TRUE(cryptogram);
        EXPECT_EQ(*cryptogram, c.type == 5 ? range(0xF0, 8) : range(0xD0, 8));
        EXPECT_EQ(validation, c.validation);
        EXPECT_EQ(logs().contains("Unknown validation: " + std::to_string(c.kind)), c.validation == 0x77);
    }
    // No validation argument: nothing to map.
    EXPECT_TRUE(NFQVTWrapper::qvtAuthorize(3, kHandle, kSEID, kChallenge, kResponse, nullptr, nullptr));
}

TEST_F(QVTClientTest, HostRandomModePutsTheKeychainRandomInEveryRequestUntilEffaced) {
    provideKeychain();
    ASSERT_TRUE(NFQVTWrapper::qvtGetHostChallenge());
    ASSERT_TRUE(QVTIsHostRandomMode());
    uint8_t validation = 0;
    ASSERT_TRUE(NFQVTWrapper::qvtAuthorize(3, kHandle, kSEID, kChallenge, kResponse, &validation, nullptr));
    ASSERT_TRUE(NFQVTWrapper::qvtAuthorize(3, kHandle, kSEID, kChallenge, kResponse, &validation, nullptr));
    auto item = storedItem();
    ASSERT_TRUE(item);
    const Bytes stored = item->get(keychain::kValueData)->dataValue();
    ASSERT_EQ(stored.size(), 8u);
    EXPECT_EQ(item->getString(keychain::kAccessible), keychain::kAccessibleWhenPasscodeSetThisDeviceOnly);
    for (const auto& r : qvt->of(2)) EXPECT_EQ(Bytes(r.begin() + 128, r.end()), stored);
    uint16_t timeout = 0;
    Bytes zez, random;
    ASSERT_TRUE(NFQVTWrapper::qvtGetAuthorizationTimeout(kSEID, kChallenge, kResponse, &timeout, &zez));
    const Bytes timeoutRequest = qvt->of(3).at(0);
    EXPECT_EQ(Bytes(timeoutRequest.begin() + 56, timeoutRequest.end()), stored);

    // Effacing deletes the item (the kernel is not asked); the next request makes a new one.
    ASSERT_TRUE(NFQVTWrapper::qvtResetAuthRandom(kSEID, &random, &zez));
    EXPECT_TRUE(qvt->of(5).empty());
    auto renewed = storedItem();
    ASSERT_TRUE(renewed);
    const Bytes fresh = renewed->get(keychain::kValueData)->dataValue();
    EXPECT_NE(fresh, stored);
    const Bytes randomRequest = qvt->of(4).at(0);
    EXPECT_EQ(Bytes(randomRequest.begin() + 32, randomRequest.end()), fresh);
}

TEST_F(QVTClientTest, KeychainThatCannotBeUsedFailsTheRequest) {
    // No library at its path.
    uint8_t random[8];
    EXPECT_EQ(readAuthRandom(random), kQVTFailure);
    EXPECT_EQ(effaceAuthRandom(), kQVTFailure);
    uint8_t validation = 0;
    EXPECT_FALSE(NFQVTWrapper::qvtAuthorize(3, kHandle, kSEID, kChallenge, kResponse, &validation, nullptr));
    EXPECT_TRUE(logs().contains("Failed to authorize: -6"));
    EXPECT_TRUE(qvt->of(2).empty());
    // The setup runs once per process: a library placed later is not seen until then.
    QVTResetForTesting();
    provideKeychain(false);
    EXPECT_EQ(readAuthRandom(random), kQVTFailure);
    EXPECT_EQ(effaceAuthRandom(), kQVTFailure);
}

TEST_F(QVTClientTest, ALibraryWithoutOneOfTheNamesIsNotUsed) {
    provideKeychain();
    QVTResetForTesting();
    const auto library = root::path(keychain::kSecurityLibraryPath);
    std::filesystem::copy_file(TAPNARD_PARTIAL_SECURITY_LIBRARY, library,
                               std::filesystem::copy_options::overwrite_existing);
    uint8_t random[8];
    EXPECT_EQ(readAuthRandom(random), kQVTFailure);
    EXPECT_EQ(effaceAuthRandom(), kQVTFailure);
    // Closed again after the lookup: nothing of it stays loaded.
    void* loaded = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(loaded, nullptr);
    if (loaded) ::dlclose(loaded);
}

TEST_F(QVTClientTest, AStoredRandomOfAnotherSizeFailsAndIsKept) {
    provideKeychain();
    std::vector<plist::Entry> e{{keychain::kClass, Value(keychain::kClassGenericPassword)},
                                {keychain::kAccessGroup, Value(kQVTKeychainGroup)},
                                {keychain::kService, Value(kQVTKeychainService)},
                                {keychain::kValueData, Value::data(range(1, 7))},
                                {keychain::kAccessible, Value(keychain::kAccessibleWhenPasscodeSetThisDeviceOnly)}};
    ASSERT_EQ(keychain::add(Value::dictionary(std::move(e))), keychain::errSecSuccess);
    uint8_t random[8];
    EXPECT_EQ(readAuthRandom(random), kQVTFailure);
    auto item = storedItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->get(keychain::kValueData)->dataValue(), range(1, 7));
    EXPECT_EQ(effaceAuthRandom(), kQVTSuccess);
    EXPECT_FALSE(storedItem());
    EXPECT_EQ(effaceAuthRandom(), kQVTSuccess);  // nothing there is no failure
}

TEST_F(QVTClientTest, RestoreModeTakesFreshRandomBytesAndLeavesTheKeychainAlone) {
    provideKeychain();
    uint8_t kept[8];
    ASSERT_EQ(readAuthRandom(kept), kQVTSuccess);
    ASSERT_TRUE(device::setKernelValue("kern.bootargs", Value("debug=0x14e\trd=md0 -v")).ok());
    ::testing::internal::CaptureStdout();
    uint8_t a[8], b[8];
    EXPECT_EQ(readAuthRandom(a), kQVTSuccess);
    EXPECT_EQ(readAuthRandom(b), kQVTSuccess);
    EXPECT_EQ(effaceAuthRandom(), kQVTSuccess);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("authRandom: device in restore mode\n"), std::string::npos);
    EXPECT_NE(std::memcmp(a, b, 8), 0);
    EXPECT_NE(std::memcmp(a, kept, 8), 0);
    auto item = storedItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->get(keychain::kValueData)->dataValue(), Bytes(kept, kept + 8));
    // A token that only contains it is not the restore-mode token.
    ASSERT_TRUE(device::setKernelValue("kern.bootargs", Value("xrd=md0 rd=md01")).ok());
    uint8_t again[8];
    EXPECT_EQ(readAuthRandom(again), kQVTSuccess);
    EXPECT_EQ(std::memcmp(again, kept, 8), 0);
}

TEST_F(QVTClientTest, TheHostRandomNeedsAPasscodeAndAnUnlockedDevice) {
    // Library and entitlement in place, but the device has no passcode yet.
    const auto library = root::path(keychain::kSecurityLibraryPath);
    std::filesystem::create_directories(library.parent_path());
    std::filesystem::copy_file(TAPNARD_SECURITY_LIBRARY, library, std::filesystem::copy_options::overwrite_existing);
    keychain::setSelfEntitlementsForTesting(
        Value::dictionary({{"keychain-access-groups", Value::array({Value(kQVTKeychainGroup)})}}));
    uint8_t validation = 0;
    EXPECT_FALSE(NFQVTWrapper::qvtAuthorize(3, kHandle, kSEID, kChallenge, kResponse, &validation, nullptr));
    ASSERT_TRUE(QVTIsHostRandomMode());
    EXPECT_TRUE(logs().contains("Failed to authorize: -6"));
    EXPECT_TRUE(qvt->of(2).empty());

    // Once the wearer sets one, the same process makes and keeps the item.
    ASSERT_TRUE(security::keybag::setPasscode("1357").ok());
    ASSERT_TRUE(NFQVTWrapper::qvtAuthorize(3, kHandle, kSEID, kChallenge, kResponse, &validation, nullptr));
    auto item = storedItem();
    ASSERT_TRUE(item);
    const Bytes stored = item->get(keychain::kValueData)->dataValue();

    // Locked, the item cannot be read and is not replaced by a new one.
    security::keybag::lockDeviceImmediately();
    logs().clear();
    EXPECT_FALSE(NFQVTWrapper::qvtGetAuthorizationTimeout(kSEID, kChallenge, kResponse, nullptr, nullptr));
    EXPECT_TRUE(logs().contains("Failed to get activation timeout: -6"));
    EXPECT_TRUE(qvt->of(3).empty());
    ASSERT_TRUE(security::keybag::unlockWithPasscode("1357"));
    uint8_t again[8];
    ASSERT_EQ(readAuthRandom(again), kQVTSuccess);
    EXPECT_EQ(Bytes(again, again + 8), stored);
}

TEST_F(QVTClientTest, BootArgumentsTheQueryCannotHoldCountAsNone) {
    provideKeychain();
    uint8_t kept[8];
    ASSERT_EQ(readAuthRandom(kept), kQVTSuccess);
    // 1024 characters and the terminating zero do not fit the query's 1024 bytes.
    ASSERT_TRUE(device::setKernelValue("kern.bootargs", Value("rd=md0 " + std::string(1017, 'x'))).ok());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    uint8_t got[8];
    EXPECT_EQ(readAuthRandom(got), kQVTSuccess);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(err.rfind("sysctlbyname: ", 0), 0u) << err;
    EXPECT_EQ(out.find("restore mode"), std::string::npos);
    EXPECT_EQ(std::memcmp(got, kept, 8), 0);
    // One character less fits, and the token is seen.
    ASSERT_TRUE(device::setKernelValue("kern.bootargs", Value("rd=md0 " + std::string(1016, 'x'))).ok());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(effaceAuthRandom(), kQVTSuccess);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("authRandom: device in restore mode"), std::string::npos);
    EXPECT_TRUE(storedItem());
}

TEST_F(QVTClientTest, ZmeraTypeAsksThePINPolicyFirst) {
    auto kvq = std::make_shared<kernel::KVQService>();
    kernel::registerService(kKVQServiceName, kvq);
    const Bytes both = Bytes(16, 0x21), plain = Bytes(16, 0x22), none = Bytes(16, 0x23), broken = Bytes(16, 0x24);
    kernel::KVQService::Settings s;
    s.policiesByHandle[{both, "ZemraPIN"}] = {true, kernel::KVQService::leaf(1, {})};
    s.policiesByHandle[{both, "Zemra"}] = {true, kernel::KVQService::leaf(1, {})};
    s.policiesByHandle[{plain, "Zemra"}] = {true, kernel::KVQService::leaf(1, {})};
    s.policiesByHandle[{broken, "ZemraPIN"}] = {true, Bytes{1, 0, 0}};
    kvq->setSettings(s);

    EXPECT_EQ(NFQVTWrapper::kvqGetZmeraType(both), 2);
    ASSERT_EQ(kvq->verifications().size(), 1u);
    EXPECT_EQ(kvq->verifications()[0].policy, "ZemraPIN");
    EXPECT_EQ(kvq->verifications()[0].flag, 1);
    EXPECT_EQ(NFQVTWrapper::kvqGetZmeraType(plain), 1);
    EXPECT_EQ(NFQVTWrapper::kvqGetZmeraType(none), 0);
    EXPECT_EQ(kvq->verifications().size(), 5u);
    EXPECT_EQ(NFQVTWrapper::kvqGetZmeraType(broken), 0);
    EXPECT_TRUE(logs().contains("Error verifying with PIN policy: -3"));
    EXPECT_EQ(kvq->verifications().size(), 6u);
    EXPECT_EQ(NFQVTWrapper::kvqGetZmeraType(Bytes(15, 1)), 0);
    EXPECT_EQ(NFQVTWrapper::kvqGetZmeraType(Bytes(16, 0)), 0);
    EXPECT_EQ(logs().count("Unable to reconstruct cred context"), 2u);
    // Contexts are deleted locally only.
    EXPECT_TRUE(kvq->deletedHandles().empty());
    EXPECT_EQ(gAllocatedBytes, 0u);
}
