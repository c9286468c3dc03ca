#include <cctype>
#include <ostream>
#include <string>

#include "QRM/Modules/Registration/NoBBRadioModule.h"
#include "QRM/Source/Common/FileLogWriter.h"
#include "QRM/Source/Common/QRMLog.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace {

class RadioModuleInstanceTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        created_ = event::radiomodule::moduleCreated.connect([this] { ++events_; });
        // The log server's text ends up in this log.
        log_ = std::make_shared<QRMLog>(QRMLog::Options{nullptr, false});
        log_->setLogEnabled(true);
        installQRMLogSink(log_);
    }
    bool logged(const std::string& text) {
        drain();
        log_->sync();
        return log_->contents().find(text) != std::string::npos;
    }
    size_t logSize() {
        drain();
        log_->sync();
        return log_->contents().size();
    }
    void TearDown() override {
        created_.disconnect();
        installQRMLogSink(nullptr);
        kestros::device::clearAnswersForTests();
        DeviceTest::TearDown();
    }
    void setDevice(const char* machine, const char* model) {
        kestros::device::setAnswerForTests("ProductType", kestros::plist::Value(machine));
        kestros::device::setAnswerForTests("HWModelStr", kestros::plist::Value(model));
    }
    std::shared_ptr<QRMLog> log_;
    int events_ = 0;
    boost::signals2::connection created_;
};

struct IdentifyCase {
    const char* machine;
    const char* model;
    int code;  // -1: no module
    bool announced;
    const char* line;
};

// Readable in the test list instead of the case's bytes.
void PrintTo(const IdentifyCase& c, std::ostream* os) {
    *os << "machine " << c.machine << ", model \"" << c.model << "\"";
}

class IdentifyTest : public RadioModuleInstanceTest, public ::testing::WithParamInterface<IdentifyCase> {};

TEST_P(IdentifyTest, IdentifiesTheDeviceOnce) {
    const IdentifyCase& c = GetParam();
    setRadioEnvironment(nullptr, kestros::root::path("/logs"), "14V753-with-a-very-long-build-suffix-text");
    setDevice(c.machine, c.model);

    QRMRadioModule* module = getRadioModule();
    EXPECT_TRUE(logged(c.line)) << log_->contents();
    EXPECT_EQ(events_, c.announced ? 1 : 0);
    if (c.code < 0) {
        EXPECT_EQ(module, nullptr);
        EXPECT_EQ(getDataServiceInterface(), nullptr);
        EXPECT_EQ(logged("ERROR: Not RadioModule loaded!"), c.announced);
        EXPECT_EQ(logged("Machine name"), c.announced);
    } else {
        auto* nobb = dynamic_cast<NoBBRadioModule*>(module);
        ASSERT_NE(nobb, nullptr);
        EXPECT_EQ(nobb->modelCode(), c.code);
        EXPECT_EQ(nobb->osBuildVersion().size(), 31u);
        EXPECT_FALSE(logged("ERROR: Not RadioModule loaded!"));
        EXPECT_EQ(getDataServiceInterface(), nullptr);
    }
    // Later calls only return the outcome.
    size_t size = logSize();
    EXPECT_EQ(getRadioModule(), module);
    EXPECT_EQ(logSize(), size);
    EXPECT_EQ(events_, c.announced ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Machines, IdentifyTest,
                         ::testing::Values(IdentifyCase{"Toaster1,1", "X1", -1, true, "muxer app personality"},
                                           IdentifyCase{"Watch2,4", "Q99AP", -1, false, "unrecognized machine/model"},
                                           IdentifyCase{"Watch2,4", "N28aAP", 37, true, "Model name: N28aAP"},
                                           IdentifyCase{"Box5,3", "anything", 33, true, "Machine name: Box5,3"},
                                           IdentifyCase{"x86_64", "", 48, true, "machine = x86_64 model = "}),
                         [](const auto& info) {
                             const char* model = *info.param.model ? info.param.model : "NoModel";
                             std::string name;
                             for (char ch : std::string(info.param.machine) + "_" + model)
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

TEST_F(RadioModuleInstanceTest, EnvironmentPointsTheFileLogWriterAtTheFolder) {
    setRadioEnvironment("Telvane", "/var/wireless/Library/Logs/Baseband", "14V753");
    EXPECT_EQ(getFileLogWriter().folder(), "/var/wireless/Library/Logs/Baseband/");
}

}  // namespace
