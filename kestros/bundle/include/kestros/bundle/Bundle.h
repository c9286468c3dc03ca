#pragma once

// Bundles: a folder with an "Info.plist" (XML or binary), resources beside it (flat layout),
// string tables in "<lang>.lproj/<table>.strings", and for plug-ins an executable named by
// "CFBundleExecutable".
//
// Plug-ins are MODULE libraries that do not link the kestros static libraries: they export
//     extern "C" void kestros_bundle_register(kestros::ClassRegistry& registry);
// and use the platform code of the host program, so a host that loads plug-ins is linked with
// exported symbols (CMake ENABLE_EXPORTS). Loaded code is never unloaded (registered factories
// point into it).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/ClassRegistry.h"
#include "kestros/base/Error.h"
#include "kestros/base/Object.h"
#include "kestros/bundle/StringsTable.h"
#include "kestros/plist/Value.h"

namespace kestros::bundle {

namespace fs = std::filesystem;
using plist::Value;

inline constexpr const char* kRegisterSymbol = "kestros_bundle_register";
using RegisterFunction = void (*)(ClassRegistry&);

// The languages string lookups try first: set here, else the "QuillonLanguages" array of the
// any-application preference domain, else "en".
void setPreferredLanguages(std::vector<std::string> languages);
std::vector<std::string> preferredLanguages();

// The information dictionary from the bytes of an "Info.plist" (any property-list form);
// InvalidInfo, naming `path`, when they do not decode to a dictionary.
Result<Value> parseInfoDictionary(std::string_view bytes, const fs::path& path);
// The information dictionary of the bundle folder at a real path as the file stands now, without
// opening the bundle (nothing joins the registries, nothing is kept): for readers of many
// bundles' declarations that never load their code. NotABundle without a readable "Info.plist".
Result<Value> readInfoDictionary(const fs::path& bundlePath);

class Bundle;
using BundlePtr = std::shared_ptr<Bundle>;

class Bundle : public std::enable_shared_from_this<Bundle> {
public:
    // Opens the bundle at a real path (resolve device paths with root::path() first). The same
    // path gives the same object. The bundle joins the identifier registry (the first bundle of
    // an identifier keeps it).
    static Result<BundlePtr> open(const fs::path& path);
    // A bundle opened before, by "CFBundleIdentifier"; nullptr when none.
    static BundlePtr withIdentifier(std::string_view identifier);
    // The process's bundle: env KESTROS_BUNDLE_PATH, a device path (resolved under the device
    // root; a path already inside it, or outside it and present as given, is taken as it is), or
    // nullptr when unset or not a bundle.
    static BundlePtr main();

    const fs::path& bundlePath() const { return path_; }
    std::string bundleIdentifier() const;
    std::string version() const;             // "CFBundleVersion"
    std::string shortVersionString() const;  // "CFBundleShortVersionString"
    // "CFBundleDevelopmentRegion", else "en".
    std::string developmentRegion() const;
    const Value& infoDictionary() const { return info_; }
    std::optional<Value> objectForInfoDictionaryKey(std::string_view key) const;

    // <bundle>/<CFBundleExecutable>; empty when the key is missing or names no plain file name.
    fs::path executablePath() const;
    fs::path resourcePath() const { return path_; }
    // "<name>.<type>" (type with or without its dot, may be empty) in the subdirectory, then in
    // the .lproj folders of the preferred languages, the development region and "Base".
    // nullopt when absent or when a part carries "/" or ".." (subdirectory: ".." components or
    // an absolute path).
    std::optional<fs::path> pathForResource(std::string_view name, std::string_view type,
                                            std::string_view subdirectory = {}) const;
    // Every file of the type in the subdirectory (not localised), sorted.
    std::vector<fs::path> pathsForResources(std::string_view type, std::string_view subdirectory = {}) const;

    // The entry of key in table ("Localizable" when empty) for language (the preferred ones when
    // empty; "fr-CA" also tries "fr"), then the development region, then "Base"; else value when
    // not empty, else key. A table that does not parse is logged once and reads as empty.
    std::string localizedString(std::string_view key, std::string_view value = {}, std::string_view table = {},
                                std::string_view language = {}) const;

    // Plug-ins.
    Status load();
    // Whether load() could succeed, without loading or running anything: the executable is named
    // and present and is a shared library of this machine. It reads the file as it is now, also
    // for a bundle loaded before.
    Status preflight() const;
    bool isLoaded() const;
    // "NSPrincipalClass"; empty when missing.
    std::string principalClassName() const;
    // Loads when needed and creates an instance of the principal class through the registry.
    Result<ObjectPtr> principalClass();

    Bundle(fs::path path, Value info);

private:
    Result<fs::path> checkedExecutable() const;
    const StringsTable& tableLocked(const std::string& language, const std::string& table) const;

    fs::path path_;
    Value info_;
    mutable std::mutex mutex_;
    mutable std::map<std::string, StringsTable> tables_;  // "<lang>/<table>"
    void* handle_ = nullptr;
};

// A library by real path, loaded with RTLD_NOW | RTLD_LOCAL and kept until unloadLibrary.
class Library {
public:
    void* handle() const { return handle_; }
    const fs::path& path() const { return path_; }

private:
    friend Result<std::shared_ptr<Library>> loadLibrary(const fs::path& path);
    friend Status unloadLibrary(const std::shared_ptr<Library>& library);
    fs::path path_;
    void* handle_ = nullptr;
};
using LibraryPtr = std::shared_ptr<Library>;

Result<LibraryPtr> loadLibrary(const fs::path& path);
// Gives the library's reference back; its code leaves the process when nothing else holds it.
// Nothing of it may be called afterwards; lookups then fail. LoadFailed for a library already
// unloaded.
Status unloadLibrary(const LibraryPtr& library);

// Images: the program and the shared objects mapped into the process.
struct Image {
    std::string path;  // as the loader names it; empty for the program itself
    uintptr_t base = 0;
};
using ImageCallback = std::function<void(const Image&)>;
// An added callback hears at once of every image already loaded (the loader's list, in its
// order), then of each image that loadLibrary or a bundle's load maps, a library's own
// dependencies included. A removed callback hears of each image that unloadLibrary takes out of
// the process. Callbacks stay for the life of the process and run on the loading thread under
// the loader's lock: they must not load or unload libraries themselves.
void registerImageAddedCallback(ImageCallback callback);
void registerImageRemovedCallback(ImageCallback callback);
// The exported symbol; MissingSymbol when absent.
Result<void*> lookupFunction(const LibraryPtr& library, std::string_view name);
template <class F>
Result<F*> lookupFunction(const LibraryPtr& library, std::string_view name) {
    auto p = lookupFunction(library, name);
    if (!p) return p.error();
    return reinterpret_cast<F*>(*p);
}

// True for a file name that is not empty, not "." and holds no "/", no ".." and no NUL.
bool isPlainFileName(std::string_view name);

}  // namespace kestros::bundle
