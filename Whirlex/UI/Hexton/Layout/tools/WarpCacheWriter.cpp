// whirlex-warpcache --root DIR: writes the icon field's fish-eye tables into the device root's
// shell folder ("/System/Library/Whirlex/small.warpcache" and "large.warpcache").
#include <cstdio>
#include <cstring>
#include <string>

#include "Whirlex/UI/Hexton/Layout/WLXWarpCacheWriter.h"
#include "Whirlex/UI/Hexton/Models/WLXShellResources.h"
#include "kestros/root/Root.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
            // The increment consumes DIR, so the loop does not take it for an option. A --root
            // given last has no DIR and ends in the usage text with exit code 2.
            kestros::root::setRoot(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: whirlex-warpcache [--root DIR]\n");
            return 2;
        }
    }
    // Resolved after the options, so that --root takes effect. A failed write exits with 1.
    auto folder = kestros::root::path(whirlex::kWLXShellResourcesFolder);
    if (auto s = whirlex::WLXWriteInstalledWarpCaches(folder); !s) {
        std::fprintf(stderr, "whirlex-warpcache: %s\n", s.error().description().c_str());
        return 1;
    }
    std::printf("whirlex-warpcache: wrote %s/{small,large}.warpcache\n", folder.c_str());
    return 0;
}
