// The main of every test program. Each process gets a device root of its own for whatever runs
// outside a fixture's fresh root (state made before set-up, shuffled passes, children it starts),
// so that test programs running at once, or a test run and a developer's device, never share one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    fs::path own;
    const char* env = std::getenv("KESTROS_ROOT");
    if (!env || !*env) {
        std::error_code ec;
        std::string tmpl = (fs::temp_directory_path(ec) / "kestros-proc-XXXXXX").string();
        if (mkdtemp(tmpl.data())) {
            own = tmpl;
            // Open to the device's other accounts, as a root made by hand is: programs that a
            // test starts as "mobile" must reach their files under it.
            fs::permissions(own, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec, ec);
            kestros::root::setFallbackRoot(own);
            ::setenv("KESTROS_ROOT", own.c_str(), 1);
        }
    }
    // No test flushes the whole machine's disks; one that counts flushes sets its own hook.
    kestros::root::setSyncAllFileSystemsForTesting([] {});
    const pid_t creator = ::getpid();
    testing::InitGoogleMock(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    // Only the process that made it removes it: a forked child that comes back here does not.
    if (!own.empty() && ::getpid() == creator) {
        std::error_code ec;
        fs::remove_all(own, ec);
    }
    return rc;
}
