#include "kestros/device/MailComposer.h"

#include <gtest/gtest.h>

#include "kestros/device/DeviceInfo.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::device {
namespace {

class MailComposerTest : public testing::DeviceTest {};

TEST_F(MailComposerTest, CanSendUnlessTheDeviceSaysNo) {
    EXPECT_TRUE(MailComposeViewController::canSendMail());
    setAnswerForTests(kMailAccountConfiguredAnswer, plist::Value(false));
    EXPECT_FALSE(MailComposeViewController::canSendMail());
    MailComposeViewController::setCanSendMailForTesting(true);
    EXPECT_TRUE(MailComposeViewController::canSendMail());
}

}  // namespace
}  // namespace kestros::device
