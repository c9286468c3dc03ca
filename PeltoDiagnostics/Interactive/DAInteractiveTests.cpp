#include "PeltoDiagnostics/Interactive/DAInteractiveTests.h"

#include "PeltoDiagnostics/TestScreens/DAButtonViewController.h"
#include "PeltoDiagnostics/TestScreens/DADigitalCrownViewController.h"
#include "PeltoDiagnostics/TestScreens/DADisplayViewController.h"
#include "PeltoDiagnostics/TestScreens/DAForceTouchViewController.h"
#include "PeltoDiagnostics/TestScreens/DATouchAccuracyViewController.h"
#include "PeltoDiagnostics/TestScreens/DATouchResponseViewController.h"
#include "PeltoDiagnostics/TestScreens/DAUnexpectedTouchViewController.h"
#include "PeltoDiagnostics/Support/DAAssetManager.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/dispatch/Queue.h"

namespace diagnostics {

using kestros::plist::Value;

namespace {
std::shared_ptr<DATestViewOperation> asViewOperation(DAInteractiveTest* test) {
    return std::static_pointer_cast<DATestViewOperation>(test->shared_from_this());
}
}  // namespace

void DAInteractiveTest::start() {
    DATestViewOperation::start();
    std::vector<std::string> images;
    if (const auto key = imagesKey()) {
        const Value parameters = this->parameters();
        const Value* names = parameters.isDictionary() ? parameters.get(*key) : nullptr;
        if (!names || names->isNull()) {
            if (imagesRequired()) {
                DALog(kDALogError, "Invalid image asset specified for {}", testName());
                if (auto result = testResult()) result->setTestStatus(kDAButtonTestNoImages);
                finish();
                return;
            }
        } else {
            auto gathered = gatherImages(*names);
            if (!gathered) return;
            images = std::move(*gathered);
        }
    }
    presentOnMainQueue(std::move(images));
}

std::optional<std::vector<std::string>> DAInteractiveTest::gatherImages(const Value& names) {
    std::vector<std::string> images;
    // Something other than a list of names names no image (the checks ask only for presence).
    if (!names.isArray()) return images;
    for (const Value& name : names.elements()) {
        // A cancelled test is ended by its cancel (-900): it asks for nothing more and leaves the
        // status and the finish to it.
        if (isCancelled()) return std::nullopt;
        std::optional<DAError> error;
        std::optional<std::filesystem::path> file;
        if (name.isString()) {
            if (auto manager = DAAssetManager::sharedInstance()) file = manager->fileURLForAssetName(name.stringValue(), &error);
        } else {
            error = DAError::withDescription(kDAAssetErrorDomain, kDAAssetErrorUnsafeName, "Asset name is not a text");
        }
        if (isCancelled()) return std::nullopt;
        if (!file) {
            DALog(kDALogError, "Failed to download asset for {}: {}", testName(),
                  error ? error->description() : std::string("(null)"));
            if (auto result = testResult()) result->setTestStatus(imageFailureStatus());
            finish();
            return std::nullopt;
        }
        images.push_back(file->string());
    }
    return images;
}

void DAInteractiveTest::presentOnMainQueue(std::vector<std::string> images) {
    auto me = std::static_pointer_cast<DAInteractiveTest>(shared_from_this());
    kestros::dispatch::Queue::main()->async([me, images = std::move(images)]() mutable {
        // A test cancelled while its images were fetched has finished already: no screen for it.
        if (me->isCancelled() || me->finishRequested()) return;
        me->presentViewController(me->makeViewController(std::move(images)));
    });
}

std::shared_ptr<DATestViewController> DAButtonTest::makeViewController(std::vector<std::string> images) {
    return std::make_shared<DAButtonViewController>(asViewOperation(this), true, std::move(images));
}

std::shared_ptr<DATestViewController> DADisplayTest::makeViewController(std::vector<std::string> images) {
    return DADisplayViewController::initWithTest(asViewOperation(this), true, std::move(images));
}

std::shared_ptr<DATestViewController> DAForceTouchTest::makeViewController(std::vector<std::string>) {
    return DAForceTouchViewController::initWithTest(asViewOperation(this), true);
}

std::shared_ptr<DATestViewController> DADigitalCrownTest::makeViewController(std::vector<std::string>) {
    return DADigitalCrownViewController::initWithTest(asViewOperation(this), true);
}

std::shared_ptr<DATestViewController> DATouchResponseTest::makeViewController(std::vector<std::string>) {
    return DATouchResponseViewController::initWithTest(asViewOperation(this), true);
}

std::shared_ptr<DATestViewController> DATouchAccuracyTest::makeViewController(std::vector<std::string>) {
    return DATouchAccuracyViewController::initWithTest(asViewOperation(this), true);
}

std::shared_ptr<DATestViewController> DAUnexpectedTouchTest::makeViewController(std::vector<std::string>) {
    return DAUnexpectedTouchViewController::initWithTest(asViewOperation(this), true);
}

}  // namespace diagnostics
