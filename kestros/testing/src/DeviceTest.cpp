#include "kestros/testing/DeviceTest.h"

#include <cstdlib>
#include <string>

#include "kestros/base/Singleton.h"
#include "kestros/root/Root.h"

namespace kestros::testing {

void DeviceTest::SetUp() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestros-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) FAIL() << "cannot create a temporary device root";
    root_ = tmpl;
    root::setRoot(root_);
    clock_ = std::make_shared<time::ManualClock>();
    time::setClock(clock_);
}

void DeviceTest::TearDown() {
    resetSingletonsForTests();
    time::setClock(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    root::setRoot({});
}

}  // namespace kestros::testing
