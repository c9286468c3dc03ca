// kestrosctl plist: print, convert and check property-list files of the device.

#include <iostream>

#include "Commands.h"
#include "kestros/plist/Serialization.h"

namespace kestrosctl {

namespace {

namespace plist = kestros::plist;

// FILE arguments are ordinary paths as a person types them; a file inside the device is named
// with its place under the root (for example "$KESTROS_ROOT/var/mobile/...").
std::filesystem::path filePath(const std::string& arg) { return std::filesystem::path(arg); }

int print(const std::string& file) {
    auto v = plist::readFile(filePath(file));
    if (!v) return fail(file + ": " + v.error().localizedDescription());
    std::cout << v->description() << "\n";
    return 0;
}

int convert(const std::string& formatName, const std::string& in, const std::string& out) {
    auto format = plist::formatFromName(formatName);
    if (!format) return fail("plist convert: unknown format \"" + formatName + "\" (xml, binary or json)");
    // A binary file to binary form is re-encoded without building its values.
    bool inputFailed = false;
    auto converted = plist::convertFile(filePath(in), filePath(out), *format, &inputFailed);
    if (!converted) return fail((inputFailed ? in : out) + ": " + converted.error().localizedDescription());
    return 0;
}

int lint(const std::string& file) {
    auto v = plist::readFile(filePath(file));
    if (!v) return fail(file + ": " + v.error().localizedDescription());
    std::cout << file << ": OK\n";
    return 0;
}

}  // namespace

int runPlist(const Args& args) {
    if (args.size() == 2 && args[0] == "print") return print(args[1]);
    if (args.size() == 2 && args[0] == "lint") return lint(args[1]);
    if (args.size() == 4 && args[0] == "convert") return convert(args[1], args[2], args[3]);
    return fail("usage: plist print FILE | plist convert xml|binary|json IN OUT | plist lint FILE");
}

}  // namespace kestrosctl
