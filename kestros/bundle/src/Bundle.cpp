/*
 * Opens bundle folders, reads their Info.plist, finds resources and localized strings in them, and
 * loads their code. Opened bundles sit in one process-wide registry, so a path opened twice yields
 * the same object, and lookups by identifier or for the main bundle draw on it. Strings tables are
 * read on demand and cached per bundle. Code is mapped through openImage and closeImage, which
 * compare the image list before and after to tell the registered callbacks. principalClass loads
 * the bundle first, because the library's register function is what fills the class registry it
 * creates from.
 */
#include "kestros/bundle/Bundle.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "kestros/base/Singleton.h"
#include "kestros/base/Strings.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::bundle {

namespace {

// Size limits handed to root::readFile, so that a huge file is not taken in whole: 4 * 1024 * 1024
// is 4194304 bytes for an Info.plist, and a strings table may be twice that.
constexpr size_t kMaxInfoBytes = 4 * 1024 * 1024;
constexpr size_t kMaxTableBytes = 8 * 1024 * 1024;
constexpr const char* kDefaultTable = "Localizable";

// State shared by all threads, guarded by mutex. byPath is keyed by the canonical path.
// byIdentifier holds the first bundle opened under an identifier, and its std::less<> lets a
// string_view be looked up without building a string. mainLooked records that a search took place,
// so a failed one, with mainBundle null, is remembered too.
struct Registry {
    std::mutex mutex;
    std::map<fs::path, BundlePtr> byPath;
    std::map<std::string, BundlePtr, std::less<>> byIdentifier;
    // Unset means that the preference is read; a set but empty list is an override with no
    // languages in it.
    std::optional<std::vector<std::string>> languages;
    bool mainLooked = false;
    std::string mainLookedFor;
    BundlePtr mainBundle;
};

// The registry is created once and not deleted, so the reference stays valid during static
// destruction. The reset hook empties the fields in place for the same reason, rather than
// replacing the object.
Registry& registry() {
    static Registry* r = [] {
        auto* created = new Registry;
        registerSingletonReset([created] {
            std::lock_guard lock(created->mutex);
            created->byPath.clear();
            created->byIdentifier.clear();
            created->languages.reset();
            created->mainLooked = false;
            created->mainLookedFor.clear();
            created->mainBundle.reset();
        });
        return created;
    }();
    return *r;
}

// The processor this program is built for; EM_NONE where unknown (then any is taken).
constexpr uint16_t hostMachine() {
#if defined(__x86_64__)
    return EM_X86_64;
#elif defined(__aarch64__)
    return EM_AARCH64;
#elif defined(__i386__)
    return EM_386;
#elif defined(__arm__)
    return EM_ARM;
#elif defined(__riscv)
    return EM_RISCV;
#else
    return EM_NONE;
#endif
}

// stat follows symbolic links, so a link to a regular file passes, while a folder, a pipe or a
// dangling link does not.
bool isRegularFile(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A relative folder below the bundle: no absolute path, no ".." component.
bool isPlainSubdirectory(std::string_view sub) {
    if (sub.empty()) return true;
    if (sub.front() == '/' || sub.find('\0') != std::string_view::npos) return false;
    // Whole components are compared, so "a..b/c" passes here although isPlainFileName refuses
    // "a..b".
    for (const auto& part : strings::split(sub, "/"))
        if (part == "..") return false;
    return true;
}

// dlerror returns null when no error is pending, and a std::string must not be built from null.
// Reading the text also clears it, so call this once per failure, right after it.
std::string dlerrorText() {
    const char* e = ::dlerror();
    return e ? e : "unknown error";
}

// The image callbacks and the lock every load and unload that may tell them takes. Recursive: a
// library's start-up code may itself load a library through this module on the same thread.
struct ImageTable {
    std::recursive_mutex m;
    // Both lists are guarded by m, and callbacks run in the order they were added, with m held.
    std::vector<ImageCallback> added;
    std::vector<ImageCallback> removed;
};
ImageTable& imageTable() {
    static ImageTable* table = new ImageTable;  // outlives every static that may still unload
    return *table;
}

// A snapshot of what the dynamic linker has mapped now. The main program usually appears with an
// empty name.
std::vector<Image> loadedImages() {
    std::vector<Image> out;
    ::dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* data) {
            static_cast<std::vector<Image>*>(data)->push_back(
                Image{info->dlpi_name ? info->dlpi_name : "", static_cast<uintptr_t>(info->dlpi_addr)});
            // Zero tells dl_iterate_phdr to go on; any other value would end the walk after the
            // first image.
            return 0;
        },
        &out);
    return out;
}

// The images of "from" that "in" lacks. Base and path must both match, since an address freed by
// one library can be taken by another between two snapshots.
std::vector<Image> imagesMissingFrom(const std::vector<Image>& from, const std::vector<Image>& in) {
    std::vector<Image> out;
    for (const auto& image : from) {
        bool present = std::any_of(in.begin(), in.end(),
                                   [&](const Image& other) { return other.base == image.base && other.path == image.path; });
        if (!present) out.push_back(image);
    }
    return out;
}

// dlopen that tells the added callbacks of each image the call mapped.
void* openImage(const fs::path& path) {
    ImageTable& table = imageTable();
    std::lock_guard lock(table.m);
    // The snapshots cost a walk over the loaded images, so they are taken only when somebody
    // listens. Comparing them also catches the dependencies that dlopen pulls in, and reports
    // nothing when the library was mapped already.
    const bool watched = !table.added.empty();
    std::vector<Image> before;
    if (watched) before = loadedImages();
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
    // keeps the library's symbols from serving libraries loaded later.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle && watched)
        for (const auto& image : imagesMissingFrom(loadedImages(), before))
            for (const auto& callback : table.added) callback(image);
    return handle;
}

// dlclose that tells the removed callbacks of each image the call took out; dlclose's result.
int closeImage(void* handle) {
    ImageTable& table = imageTable();
    std::lock_guard lock(table.m);
    // dlclose only drops a reference. If another handle still holds the library, both snapshots
    // agree and no callback is told.
    const bool watched = !table.removed.empty();
    std::vector<Image> before;
    if (watched) before = loadedImages();
    const int rc = ::dlclose(handle);
    if (watched)
        for (const auto& image : imagesMissingFrom(before, loadedImages()))
            for (const auto& callback : table.removed) callback(image);
    return rc;
}

// Folds "no such string" into an empty string, which the callers treat as a missing entry.
std::string stringValue(const Value& info, std::string_view key) {
    auto s = info.getString(key);
    return s ? *s : std::string();
}

// "fr-CA" -> {"fr-CA", "fr"}; "zh_Hant_TW" -> {"zh_Hant_TW", "zh_Hant", "zh"}.
void addWithFallbacks(std::vector<std::string>& out, std::string lang) {
    while (!lang.empty()) {
        // A language already listed keeps its earlier place, so the list stays in order of
        // preference: "fr-CA" followed by "fr" gives just those two.
        if (std::find(out.begin(), out.end(), lang) == out.end()) out.push_back(lang);
        size_t cut = lang.find_last_of("-_");
        if (cut == std::string::npos) break;
        // Each round shortens the string, so the loop ends; a leading separator leaves it empty,
        // which ends it as well.
        lang.resize(cut);
    }
}

// A device path, as a job description names the program's bundle, lies under the device root; a
// path already inside the root, a relative one, or one outside the root that exists as given (a
// test's bundle in its own folder) stands as it is.
fs::path resolveMainBundlePath(const std::string& given) {
    fs::path p(given);
    if (p.is_relative() || root::isInside(p)) return p;
    fs::path inRoot = root::path(given);
    std::error_code ec;
    // The path under the root wins when both exist, and also when neither does, so that the error
    // which follows names the place inside the root.
    if (fs::exists(inRoot, ec) || !fs::exists(p, ec)) return inRoot;
    return p;
}

}  // namespace

// Guards names that come from an Info.plist, a preference or a caller before they are joined to a
// path. Any ".." is refused, even inside a name like "a..b", while ".hidden" passes. A NUL is
// refused because it would cut the path short once passed on as a C string.
bool isPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name.find('/') == std::string_view::npos &&
           name.find("..") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Overrides the preference until the registry is reset. The names are stored unchecked, so users
// of the list must check them before making a folder name of them.
void setPreferredLanguages(std::vector<std::string> languages) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.languages = std::move(languages);
}

std::vector<std::string> preferredLanguages() {
    {
        // The inner block releases the registry lock before the preferences are read, so that
        // slower call does not hold up other users of the registry.
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        if (r.languages) return *r.languages;
    }
    std::vector<std::string> out;
    // Entries that are not strings or could not name an .lproj folder are dropped. If nothing is
    // left, the answer is "en", so this path does not return an empty list.
    if (auto v = prefs::copyAppValue("QuillonLanguages", prefs::kAnyApplication); v && v->isArray())
        for (const Value& e : v->elements())
            if (e.isString() && isPlainFileName(e.stringValue())) out.push_back(e.stringValue());
    if (out.empty()) out.push_back("en");
    return out;
}

// Undecodable bytes and a decoded value of another type both end as InvalidInfo, with the path in
// the message. The key lookups in Bundle rely on a dictionary having been established here.
Result<Value> parseInfoDictionary(std::string_view bytes, const fs::path& path) {
    auto info = plist::decode(bytes);
    if (!info || !info->isDictionary())
        return bundleError(ErrorCode::InvalidInfo,
                           path.string() + ": " + (info ? "not a dictionary" : info.error().localizedDescription()));
    return std::move(*info);
}

// Reads from disk on each call and leaves the registry alone, unlike Bundle::open, which hands
// back the contents it read the first time.
Result<Value> readInfoDictionary(const fs::path& bundlePath) {
    const fs::path infoPath = bundlePath / "Info.plist";
    auto bytes = root::readFile(infoPath, kMaxInfoBytes);
    if (!bytes) {
        Error e = bundleError(ErrorCode::NotABundle, "not a bundle: " + bundlePath.string() + ": " +
                                                         bytes.error().localizedDescription());
        e.setUnderlying(bytes.error());
        return e;
    }
    return parseInfoDictionary(*bytes, infoPath);
}

Bundle::Bundle(fs::path path, Value info) : path_(std::move(path)), info_(std::move(info)) {}

// Returns the registered bundle or reads and registers a new one. Until the registry is reset, a
// later change to Info.plist is not seen through this call.
Result<BundlePtr> Bundle::open(const fs::path& path) {
    std::error_code ec;
    // Different spellings of one folder, through links or "..", must reach the same key. The weak
    // form accepts a path that does not exist, so the failure is reported by the read below.
    fs::path canonical = fs::weakly_canonical(path, ec);
    if (ec) canonical = path;
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        if (auto it = r.byPath.find(canonical); it != r.byPath.end()) return it->second;
    }
    fs::path infoPath = canonical / "Info.plist";
    auto bytes = root::readFile(infoPath, kMaxInfoBytes);
    if (!bytes) {
        Error e = bundleError(ErrorCode::NotABundle, "not a bundle: " + path.string() + ": " +
                                                         bytes.error().localizedDescription());
        e.setUnderlying(bytes.error());
        return e;
    }
    auto info = parseInfoDictionary(*bytes, infoPath);
    if (!info) return info.error();
    auto bundle = std::make_shared<Bundle>(canonical, std::move(*info));
    // The file was read without the lock, so two threads may both get this far with the same path.
    // emplace keeps the first, and the loser drops its own object and returns the registered one.
    std::lock_guard lock(r.mutex);
    auto [it, inserted] = r.byPath.emplace(canonical, bundle);
    if (!inserted) return it->second;  // opened meanwhile on another thread
    // A second bundle with the same identifier does not displace the first; it can still be
    // reached by its path.
    if (std::string id = bundle->bundleIdentifier(); !id.empty()) r.byIdentifier.emplace(id, bundle);
    return bundle;
}

// Knows only bundles that have been opened already; it does not search the disk, and returns null
// otherwise.
BundlePtr Bundle::withIdentifier(std::string_view identifier) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.byIdentifier.find(identifier);
    return it == r.byIdentifier.end() ? nullptr : it->second;
}

BundlePtr Bundle::main() {
    Registry& r = registry();
    // The value is copied at once, because a later change to the environment may invalidate
    // getenv's pointer. With "/A" looked up first, clearing the variable still yields A's result,
    // while changing it to "/B" causes a new search.
    const char* env = std::getenv("KESTROS_BUNDLE_PATH");
    const std::string given = env ? env : "";
    {
        std::lock_guard lock(r.mutex);
        // Looked up again only when the environment names another bundle since (a process's
        // code may clear the variable once its bundle is known).
        if (r.mainLooked && (given.empty() || r.mainLookedFor == given)) return r.mainBundle;
    }
    // The lock is released by now, and must be: open takes the same non-recursive mutex.
    BundlePtr found;
    if (!given.empty()) {
        auto b = open(resolveMainBundlePath(given));
        if (b) found = *b;
        else log::message(log::kWarning, "bundle: KESTROS_BUNDLE_PATH: {}", b.error().localizedDescription());
    }
    std::lock_guard lock(r.mutex);
    // A failed search is stored like a successful one, so a bad path is logged once and not tried
    // on each call.
    r.mainLooked = true;
    r.mainLookedFor = given;
    r.mainBundle = found;
    return found;
}

std::string Bundle::bundleIdentifier() const { return stringValue(info_, "CFBundleIdentifier"); }
std::string Bundle::version() const { return stringValue(info_, "CFBundleVersion"); }
std::string Bundle::shortVersionString() const { return stringValue(info_, "CFBundleShortVersionString"); }

std::string Bundle::developmentRegion() const {
    std::string region = stringValue(info_, "CFBundleDevelopmentRegion");
    // The region becomes part of a folder name, so a missing or unusable one is replaced by "en".
    return isPlainFileName(region) ? region : "en";
}

std::optional<Value> Bundle::objectForInfoDictionaryKey(std::string_view key) const {
    if (const Value* v = info_.get(key)) return *v;
    return std::nullopt;
}

// An empty path stands for a missing or refused name. Existence is not tested here;
// checkedExecutable does that and tells the cases apart.
fs::path Bundle::executablePath() const {
    std::string name = stringValue(info_, "CFBundleExecutable");
    if (!isPlainFileName(name)) return {};
    return path_ / name;
}

// A file outside the .lproj folders wins over localized ones. For "Icon" and ".png", with fr-CA
// preferred and en as development region, the search runs through Icon.png in the bundle itself,
// then fr-CA.lproj, fr.lproj, en.lproj and Base.lproj.
std::optional<fs::path> Bundle::pathForResource(std::string_view name, std::string_view type,
                                                std::string_view subdirectory) const {
    if (!type.empty() && type.front() == '.') type.remove_prefix(1);
    std::string file(name);
    if (!type.empty()) file += "." + std::string(type);
    // Checked after the type is appended, so a slash in either the name or the type is refused.
    if (!isPlainFileName(file) || !isPlainSubdirectory(subdirectory)) return std::nullopt;
    fs::path sub(subdirectory);
    if (auto p = path_ / sub / file; isRegularFile(p)) return p;
    std::vector<std::string> languages;
    for (const auto& l : preferredLanguages()) addWithFallbacks(languages, l);
    addWithFallbacks(languages, developmentRegion());
    languages.push_back("Base");
    for (const auto& lang : languages)
        if (auto p = path_ / (lang + ".lproj") / sub / file; isRegularFile(p)) return p;
    return std::nullopt;
}

// Lists one folder without descending and without looking into .lproj folders. An empty type takes
// each regular file, and a folder that cannot be opened gives an empty list.
std::vector<fs::path> Bundle::pathsForResources(std::string_view type, std::string_view subdirectory) const {
    std::vector<fs::path> out;
    if (!type.empty() && type.front() == '.') type.remove_prefix(1);
    if (!isPlainSubdirectory(subdirectory) || type.find('/') != std::string_view::npos) return out;
    std::error_code ec;
    std::string suffix = "." + std::string(type);
    for (const auto& entry : fs::directory_iterator(path_ / fs::path(subdirectory), ec)) {
        std::string n = entry.path().filename().string();
        // The length test leaves out a file whose whole name is the suffix: for "png", "a.png" is
        // listed and ".png" is not.
        if (entry.is_regular_file(ec) && (type.empty() || (strings::hasSuffix(n, suffix) && n.size() > suffix.size())))
            out.push_back(entry.path());
    }
    // The directory order is unspecified, so sorting gives callers a stable result.
    std::sort(out.begin(), out.end());
    return out;
}

// Call with mutex_ held, and use the returned reference only under it, since tables_ is shared.
// Both names must be plain file names: they go into a path, and without slashes a key such as
// "fr/Localizable" is unambiguous.
const StringsTable& Bundle::tableLocked(const std::string& language, const std::string& table) const {
    std::string cacheKey = language + "/" + table;
    if (auto it = tables_.find(cacheKey); it != tables_.end()) return it->second;
    // The empty slot is entered before the file is read, so a missing or broken table is cached as
    // empty. The disk is then tried, and an error logged, once per language and table.
    StringsTable& slot = tables_[cacheKey];
    fs::path p = path_ / (language + ".lproj") / (table + ".strings");
    if (!isRegularFile(p)) return slot;
    auto bytes = root::readFile(p, kMaxTableBytes);
    if (!bytes) {
        log::message(log::kErr, "bundle: cannot read {}: {}", p.string(), bytes.error().localizedDescription());
        return slot;
    }
    auto parsed = parseStringsTable(*bytes);
    if (!parsed) {
        log::message(log::kErr, "bundle: {}: {}", p.string(), parsed.error().localizedDescription());
        return slot;
    }
    slot = std::move(*parsed);
    return slot;
}

// The search falls back key by key: a table that lacks the key passes it on to the next language.
// With language "zh_Hant_TW" and region "en" it tries zh_Hant_TW, zh_Hant, zh, en and Base, then
// returns value, or the key itself if value is empty. An explicit language replaces the preferred
// ones but not the last two steps.
std::string Bundle::localizedString(std::string_view key, std::string_view value, std::string_view table,
                                    std::string_view language) const {
    std::string tableName = table.empty() ? kDefaultTable : std::string(table);
    std::vector<std::string> languages;
    if (!language.empty()) addWithFallbacks(languages, std::string(language));
    else
        for (const auto& l : preferredLanguages()) addWithFallbacks(languages, l);
    addWithFallbacks(languages, developmentRegion());
    languages.push_back("Base");
    if (isPlainFileName(tableName)) {
        std::lock_guard lock(mutex_);
        for (const auto& lang : languages) {
            // Languages from the caller or from setPreferredLanguages have not been checked yet,
            // and tableLocked builds a path from them.
            if (!isPlainFileName(lang)) continue;
            const StringsTable& t = tableLocked(lang, tableName);
            if (auto it = t.find(key); it != t.end()) return it->second;
        }
    }
    return std::string(value.empty() ? key : value);
}

// Shared by preflight and load, so both refuse the same bundles with the same codes. The refused
// name is sanitized because it goes into the message as text.
Result<fs::path> Bundle::checkedExecutable() const {
    std::string name = stringValue(info_, "CFBundleExecutable");
    if (name.empty()) return bundleError(ErrorCode::NoExecutable, path_.string() + ": no CFBundleExecutable");
    if (!isPlainFileName(name))
        return bundleError(ErrorCode::InvalidName, path_.string() + ": refused executable name \"" +
                                                       strings::sanitizeUtf8(name) + "\"");
    fs::path exe = path_ / name;
    if (!isRegularFile(exe)) return bundleError(ErrorCode::NoExecutable, "missing executable " + exe.string());
    return exe;
}

// Judges the file by its ELF header alone, without mapping it or running its code. Dependencies
// and the register symbol are not looked at, so load can still fail after this succeeds.
Status Bundle::preflight() const {
    auto exe = checkedExecutable();
    if (!exe) return exe.error();
    auto refuse = [&](const char* why) {
        return bundleError(ErrorCode::NotLoadable, "cannot load " + exe->string() + ": " + why);
    };
    std::ifstream in(*exe, std::ios::binary);
    ElfW(Ehdr) header{};
    if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) return refuse("too short for a library");
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return refuse("not a library");
    const unsigned char wantClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    const unsigned char wantData = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
    // Must come before the fields below: e_type and e_machine are read in native byte order and
    // would be misread from a file of the other order.
    if (header.e_ident[EI_CLASS] != wantClass || header.e_ident[EI_DATA] != wantData)
        return refuse("built for another word size or byte order");
    if (header.e_type != ET_DYN) return refuse("not a shared library");
    if (hostMachine() != EM_NONE && header.e_machine != hostMachine()) return refuse("built for another processor");
    return {};
}

// Loading again is a success without effect. mutex_ is held throughout, so two threads cannot both
// run the register function for one bundle.
Status Bundle::load() {
    std::lock_guard lock(mutex_);
    if (handle_) return {};
    auto checked = checkedExecutable();
    if (!checked) return checked.error();
    const fs::path& exe = *checked;
    void* handle = openImage(exe);
    if (!handle) return bundleError(ErrorCode::LoadFailed, "cannot load " + exe.string() + ": " + dlerrorText());
    auto reg = reinterpret_cast<RegisterFunction>(::dlsym(handle, kRegisterSymbol));
    if (!reg) {
        // Without the register function the image is of no use here, so its reference is given
        // back and handle_ stays null; a later call tries again.
        closeImage(handle);
        return bundleError(ErrorCode::MissingSymbol, exe.string() + " does not export " + kRegisterSymbol);
    }
    reg(ClassRegistry::shared());
    // Set only after registration, so a non-null handle_ means that the bundle's classes were
    // offered to the registry.
    handle_ = handle;
    return {};
}

bool Bundle::isLoaded() const {
    std::lock_guard lock(mutex_);
    return handle_ != nullptr;
}

std::string Bundle::principalClassName() const { return stringValue(info_, "NSPrincipalClass"); }

Result<ObjectPtr> Bundle::principalClass() {
    std::string name = principalClassName();
    // Tested before loading, so a bundle that names no class does not get its code mapped for
    // nothing.
    if (name.empty()) return bundleError(ErrorCode::NoPrincipalClass, path_.string() + ": no NSPrincipalClass");
    KESTROS_RETURN_IF_ERROR(load());
    ObjectPtr object = ClassRegistry::shared().create(name);
    if (!object)
        return bundleError(ErrorCode::UnknownClass, path_.string() + ": class " + name + " is not registered");
    return object;
}

// Unlike Bundle::load this calls no register function and keeps no cache: each call takes its own
// dlopen reference, which unloadLibrary gives back.
Result<LibraryPtr> loadLibrary(const fs::path& path) {
    if (!isRegularFile(path)) return bundleError(ErrorCode::NoExecutable, "missing library " + path.string());
    void* handle = openImage(path);
    if (!handle) return bundleError(ErrorCode::LoadFailed, "cannot load " + path.string() + ": " + dlerrorText());
    auto lib = std::make_shared<Library>();
    lib->path_ = path;
    lib->handle_ = handle;
    return lib;
}

Status unloadLibrary(const LibraryPtr& library) {
    if (!library || !library->handle_) return bundleError(ErrorCode::LoadFailed, "no library");
    const int rc = closeImage(library->handle_);
    // Cleared even if dlclose failed, so a second unload reports "no library" instead of closing
    // the handle twice. Other holders of the same LibraryPtr see the null handle too.
    library->handle_ = nullptr;
    if (rc != 0) return bundleError(ErrorCode::LoadFailed, "cannot unload " + library->path_.string() + ": " + dlerrorText());
    return {};
}

void registerImageAddedCallback(ImageCallback callback) {
    if (!callback) return;
    ImageTable& table = imageTable();
    std::lock_guard lock(table.m);
    // Images already present are replayed before the callback is added, under the lock openImage
    // takes. A load through this module on another thread thus comes either before the replay or
    // after the callback is in place.
    for (const auto& image : loadedImages()) callback(image);
    table.added.push_back(std::move(callback));
}

// Nothing is replayed here: the callback hears of images taken out by later closeImage calls.
void registerImageRemovedCallback(ImageCallback callback) {
    if (!callback) return;
    ImageTable& table = imageTable();
    std::lock_guard lock(table.m);
    table.removed.push_back(std::move(callback));
}

Result<void*> lookupFunction(const LibraryPtr& library, std::string_view name) {
    if (!library || !library->handle()) return bundleError(ErrorCode::LoadFailed, "no library");
    // dlsym needs a terminated string, which a string_view does not promise. The address found is
    // good only while the library stays mapped.
    std::string n(name);
    ::dlerror();
    void* p = ::dlsym(library->handle(), n.c_str());
    if (!p) return bundleError(ErrorCode::MissingSymbol, library->path().string() + " does not export " + n);
    return p;
}

}  // namespace kestros::bundle
