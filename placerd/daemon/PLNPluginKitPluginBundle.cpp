#include "placerd/daemon/PLNPluginKitPluginBundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kestros/bundle/ExtensionPoints.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "placerd/daemon/PLNDataContainer.h"
#include "placerd/daemon/PLNFileManager.h"

using kestros::log::kErr;

Result<std::shared_ptr<PLNPluginKitPluginBundle>> PLNPluginKitPluginBundle::bundleForURL(const fs::path& url,
                                                                                         const std::shared_ptr<PLNBundle>& parent) {
    auto b = PLNBundle::bundleForURL<PLNPluginKitPluginBundle>(url);
    if (!b) return b.error();
    (*b)->parentBundleID_ = parent ? parent->identifier().value_or("") : "";
    return b;
}

std::optional<std::string> PLNPluginKitPluginBundle::extensionPointIdentifier() {
    if (extensionPointIdentifier_) return extensionPointIdentifier_;
    auto s = infoPlistSubset();
    if (!s) return std::nullopt;
    if (auto ext = s->getDictionary("NSExtension")) extensionPointIdentifier_ = ext->getString("NSExtensionPointIdentifier");
    return extensionPointIdentifier_;
}

std::optional<PLNValue> PLNPluginKitPluginBundle::extensionAttributes() {
    if (extensionAttributes_) return extensionAttributes_;
    auto s = infoPlistSubset();
    if (!s) return std::nullopt;
    if (auto ext = s->getDictionary("NSExtension")) extensionAttributes_ = ext->getDictionary("NSExtensionAttributes");
    return extensionAttributes_;
}

bool PLNPluginKitPluginBundle::isVantleKitExtension() { return extensionPointIdentifier() == PLNVantleKitExtensionPoint; }

Result<std::shared_ptr<PLNExecutableBundle>> PLNPluginKitPluginBundle::vantleKitAppBundle() {
    auto items = PLNFileManager::defaultManager().urlsForItemsInDirectoryAtURL(bundleURL(), false);
    if (!items) return items.error();
    std::shared_ptr<PLNExecutableBundle> found;
    for (const auto& item : *items) {
        if (item.extension() != ".app") continue;
        if (found)
            return PLN_ERROR(90, std::nullopt, "MultipleVantleKitOneApps",
                             "Found VantleKit 1.0 app named {} in plugin {} when we already found {}", item.filename().string(),
                             bundleURL().string(), found->bundleName());
        // Links are listed too, but one may not bring in an app from outside this extension.
        std::error_code ec;
        if (fs::is_symlink(item, ec) && !PLNFileManager::defaultManager().realPathForURL(item, bundleURL()))
            return PLN_ERROR(92, std::nullopt, "InvalidVantleKitApp", "Invalid VantleKit 1.0 app at {}", item.string());
        auto b = PLNBundle::bundleForURL<PLNExecutableBundle>(item);
        if (!b) return PLN_ERROR(92, b.error(), "InvalidVantleKitApp", "Invalid VantleKit 1.0 app at {}", item.string());
        found = *b;
    }
    if (!found)
        return PLNErrorWithDomainCode(PLN_FUNCTION, __LINE__, PLNInstallerErrorDomain, 85,
                                      fmt::format("No VantleKit 1.0 app bundle found for app {}", identifier().value_or("")));
    return found;
}

PLNValue PLNPluginKitPluginBundle::overlayDictionary(const PLNValue& overlay, const PLNValue& base) {
    kestros::plist::Dictionary out(base);
    for (const auto& [key, value] : overlay.entries()) {
        const PLNValue* mine = out.get(key);
        if (!mine) out.set(key, value);
        else if (mine->isDictionary() && value.isDictionary()) out.set(key, overlayDictionary(value, *mine));
    }
    return out.freeze();
}

Result<PLNValue> PLNPluginKitPluginBundle::overlaidInfoPlist() {
    std::lock_guard lock(lock_);
    if (overlaidInfoPlist_) return *overlaidInfoPlist_;
    const std::string path = bundleURL().string(), id = identifier().value_or("");
    auto subset = infoPlistSubset().value_or(PLNValue::dictionary({}));
    auto ext = subset.getDictionary("NSExtension");
    if (!ext)
        return PLN_ERROR(39, std::nullopt, "AppexBundleMissingNSExtensionDict",
                         "Appex bundle at {} with id {} does not define an NSExtension dictionary in its Info.plist", path, id);
    auto point = ext->getString("NSExtensionPointIdentifier");
    if (!point)
        return PLN_ERROR(45, std::nullopt, "AppexBundleMissingExtensionPointIdentifierString",
                         "Appex bundle at {} with id {} does not define a NSExtensionPointIdentifier key with a string value "
                         "in the NSExtension dictionary in its Info.plist",
                         path, id);
    auto sdk = kestros::bundle::extensionPointDescription(*point);
    if (!sdk)
        return PLN_ERROR(59, std::nullopt, "AppexBundleUnknownExtensionPointIdentifier",
                         "Appex bundle at {} with id {} specifies a value ({}) for the NSExtensionPointIdentifier key in the "
                         "NSExtension dictionary in its Info.plist that does not correspond to a known extension point.",
                         path, id, *point);
    if (!sdk->isDictionary()) return PLN_ERROR(4, std::nullopt, nullptr, "Failed to convert overlay dictionary to an NSDictionary");
    overlaidInfoPlist_ = overlayDictionary(*sdk, subset);
    return *overlaidInfoPlist_;
}

namespace {
// Absent, or a string of at least one character.
bool absentOrNonEmptyString(const PLNValue& dict, const char* key) {
    const PLNValue* v = dict.get(key);
    return !v || (v->isString() && !v->stringValue().empty());
}
bool nonEmptyString(const PLNValue& dict, const char* key) {
    const PLNValue* v = dict.get(key);
    return v && v->isString() && !v->stringValue().empty();
}
}  // namespace

Status PLNPluginKitPluginBundle::validateBundleMetadata() {
    auto overlaid = overlaidInfoPlist();
    if (!overlaid) return overlaid.error();
    const std::string path = bundleURL().string(), id = identifier().value_or("");
    const std::string prefix = parentBundleID_ + ".";
    if (!id.starts_with(prefix) || id.size() <= prefix.size())
        return PLN_ERROR(37, std::nullopt, "AppexBundleIDNotPrefixed",
                         "Appex bundle at \"{}\" with identifier \"{}\" does not have expected identifier prefix \"{}\"", path, id,
                         prefix);
    const std::string rest = id.substr(prefix.size());
    if (rest.find('.') != std::string::npos)
        return PLN_ERROR(89, std::nullopt, "AppexBundleIDSuffixContainsPeriod",
                         "Appex bundle at \"{}\" with identifier \"{}\" contains a '.' in the portion after the parent app's "
                         "prefix (prefix: \"{}\" ; dot in: \"{}\").'",
                         path, id, prefix, rest);
    auto subset = infoPlistSubset().value_or(PLNValue::dictionary({}));
    if (!nonEmptyString(subset, "CFBundleVersion"))
        return PLN_ERROR(33, std::nullopt, "MissingBundleVersion",
                         "Appex bundle at {} with ID {} does not have a CFBundleVersion key with a non-zero length string value in its Info.plist",
                         path, id);
    if (!absentOrNonEmptyString(subset, "CFBundleShortVersionString"))
        return PLN_ERROR(40, std::nullopt, "IllegalBundleShortVersionString",
                         "Appex bundle at {} with ID {} has a CFBundleShortVersionString key with a non-string value in its Info.plist",
                         path, id);
    if (!nonEmptyString(subset, "CFBundleName"))
        return PLN_ERROR(52, std::nullopt, "MissingBundleNameString",
                         "Appex bundle at {} with ID {} does not have a CFBundleName key with a non-zero length string value in its Info.plist",
                         path, id);
    KESTROS_RETURN_IF_ERROR(validateQPCServiceWithOverlaidDictionary(*overlaid));
    return validateNSExtensionWithOverlaidDictionary(*overlaid);
}

Status PLNPluginKitPluginBundle::validateQPCServiceWithOverlaidDictionary(const PLNValue& o) {
    const std::string path = bundleURL().string(), id = identifier().value_or("");
    if (const PLNValue* svc = o.get("QPCService")) {
        if (!svc->isDictionary())
            return PLN_ERROR(38, std::nullopt, "AppexBundleIllegalQPCServiceDict",
                             "Appex bundle at {} with id {} defines a value for the \"QPCService\" key in its Info.plist that is not a dictionary.",
                             path, id);
        if (!absentOrNonEmptyString(*svc, "RunLoopType"))
            return PLN_ERROR(50, std::nullopt, "IllegalQPCServiceRunLoopType",
                             "Appex bundle at {} with id {} has an illegal value for the RunLoopType key in the QPCService dictionary in its Info.plist",
                             path, id);
        if (svc->getString("RunLoopType") == "_UIApplicationMain" &&
            !nonEmptyString(infoPlistSubset().value_or(PLNValue::dictionary({})), "CFBundleDisplayName"))
            return PLN_ERROR(53, std::nullopt, "MissingBundleDisplayNameString",
                             "Appex bundle at {} with ID {} does not have a CFBundleDisplayName key with a non-zero length string value in its Info.plist",
                             path, id);
        if (!absentOrNonEmptyString(*svc, "ServiceType"))
            return PLN_ERROR(51, std::nullopt, "IllegalQPCServiceServiceType",
                             "Appex bundle at {} with id {} has an illegal value for the ServiceType key in the QPCService dictionary in its Info.plist",
                             path, id);
    }
    if (const PLNValue* t = o.get("CFBundlePackageType"); t && !(t->isString() && t->stringValue() == "QPC!"))
        return PLN_ERROR(41, std::nullopt, "AppexBundleIllegalPackageTypeValue",
                         "Appex bundle at {} with id {} has an illegal value for the CFBundlePackageType key in its Info.plist: {}",
                         path, id, PLNStringValue(t).value_or(""));
    return {};
}

Status PLNPluginKitPluginBundle::validateNSExtensionWithOverlaidDictionary(const PLNValue& o) {
    const std::string path = bundleURL().string(), id = identifier().value_or("");
    auto ext = o.getDictionary("NSExtension");
    if (!ext)
        return PLN_ERROR(39, std::nullopt, "AppexBundleMissingNSExtensionDict",
                         "Appex bundle at {} with id {} does not define an NSExtension dictionary in its Info.plist", path, id);
    const PLNValue* sb = ext->get("NSExtensionMainStoryboard");
    const PLNValue* pc = ext->get("NSExtensionPrincipalClass");
    bool anyString = (sb && sb->isString()) || (pc && pc->isString());
    bool emptyString = (sb && sb->isString() && sb->stringValue().empty()) || (pc && pc->isString() && pc->stringValue().empty());
    if (!anyString || emptyString)
        return PLN_ERROR(42, std::nullopt, "AppexBundleMissingClassOrStoryboard",
                         "Appex bundle at {} with id {} does not define either an NSExtensionMainStoryboard or "
                         "NSExtensionPrincipalClass key with a string value in the NSExtension dictionary in its Info.plist",
                         path, id);
    struct Rule {
        const char* key;
        int64_t code;
        const char* legacy;
    };
    for (const Rule& r : {Rule{"NSExtensionContextClass", 43, "AppexBundleIllegalExtensionContextClass"},
                          Rule{"NSExtensionContextHostClass", 44, "AppexBundleIllegalExtensionContextHostClass"},
                          Rule{"NSExtensionViewControllerHostClass", 68, "AppexBundleIllegalExtensionViewControllerHostClass"}})
        if (!absentOrNonEmptyString(*ext, r.key))
            return PLN_ERROR(r.code, std::nullopt, r.legacy,
                             "Appex bundle at {} with id {} does not have a string value for the {} key in the NSExtension "
                             "dictionary in its Info.plist",
                             path, id, r.key);
    auto point = ext->getString("NSExtensionPointIdentifier");
    if (!point)
        return PLN_ERROR(45, std::nullopt, "AppexBundleMissingExtensionPointIdentifierString",
                         "Appex bundle at {} with id {} does not define a NSExtensionPointIdentifier key with a string value "
                         "in the NSExtension dictionary in its Info.plist",
                         path, id);
    size_t parts = 1;
    bool emptyPart = point->empty() || point->front() == '.' || point->back() == '.' || point->find("..") != std::string::npos;
    for (char c : *point) parts += c == '.';
    if (parts < 2 || emptyPart)
        return PLN_ERROR(46, std::nullopt, "AppexBundleIllegalExtensionPointIdentifierString",
                         "Appex bundle at {} with id {} does not have a legal value for the NSExtensionPointIdentifier key in "
                         "the NSExtension dictionary in its Info.plist",
                         path, id);
    if (const PLNValue* attrs = ext->get("NSExtensionAttributes")) {
        if (!attrs->isDictionary())
            return PLN_ERROR(47, std::nullopt, "AppexBundleIllegalExtensionAttributesDict",
                             "Appex bundle at {} with id {} does not define a NSExtensionAttributes key with a dictionary value "
                             "in the NSExtension dictionary in its Info.plist",
                             path, id);
        if (!absentOrNonEmptyString(*attrs, "NSExtensionPointName"))
            return PLN_ERROR(48, std::nullopt, "AppexBundleIllegalExtensionPointNameString",
                             "Appex bundle at {} with id {} does not define a NSExtensionPointName key with a string value in "
                             "the NSExtensionAttributes dictionary in the NSExtension dictionary in its Info.plist",
                             path, id);
        if (!absentOrNonEmptyString(*attrs, "NSExtensionPointVersion"))
            return PLN_ERROR(49, std::nullopt, "AppexBundleIllegalExtensionPointVersionString",
                             "Appex bundle at {} with id {} does not define a NSExtensionPointVersion key with a string value in "
                             "the NSExtensionAttributes dictionary in the NSExtension dictionary in its Info.plist",
                             path, id);
    }
    return {};
}

Result<std::shared_ptr<PLNDataContainer>> PLNPluginKitPluginBundle::dataContainerCreatingIfNeeded(bool create, bool makeLive,
                                                                                                bool* created) {
    bool made = false;
    auto c = PLNExecutableBundle::dataContainerCreatingIfNeeded(create, makeLive, &made);
    if (created) *created = made;
    if (c && made)
        if (auto p = std::dynamic_pointer_cast<PLNPluginDataContainer>(*c)) p->setParentBundleID(parentBundleID_);
    return c;
}

Result<PLNValue> PLN_dictionaryWithContentsOfURL(const fs::path& url) {
    // Non-blocking open: a pipe placed where a file is expected must not stall the reader.
    int fd = ::open(url.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Error::posix(errno, "open " + url.string());
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return Error::posix(e, "stat " + url.string());
    }
    if (S_ISDIR(st.st_mode) || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Error::posix(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "not a regular file: " + url.string());
    }
    if (st.st_size > int64_t(kestros::plist::kMaxFileSize)) {
        ::close(fd);
        return Error(Error::kCocoaDomain, PLNPropertyListReadCorruptError, "file too large");
    }
    // Read once, not kept in the page cache: package files are read a single time.
    (void)posix_fadvise(fd, 0, 0, POSIX_FADV_NOREUSE);
    std::string bytes(size_t(st.st_size), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return Error::posix(e, "read " + url.string());
        }
        if (n == 0) break;
        got += size_t(n);
    }
    ::close(fd);
    auto v = kestros::plist::decode(std::string_view(bytes.data(), got));
    if (!v || !v->isDictionary())
        return Error(Error::kCocoaDomain, PLNPropertyListReadCorruptError,
                     "The file couldn't be opened because it isn't in the correct format.");
    return *v;
}

Status PLN_writeToURL(const PLNValue& dictionary, const fs::path& url, kestros::plist::Format format, uint64_t options) {
    // The serialiser takes no options of its own here; the value matters for the write.
    auto bytes = kestros::plist::encode(dictionary, format);
    if (!bytes) return bytes.error();
    const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (options & PLNDataWritingWithoutOverwriting) {
        auto fd = kestros::root::createFileExclusive(url);
        if (!fd) return fd.error();
        for (size_t done = 0; done < data.size();) {
            ssize_t n = ::write(fd->get(), data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Error::posix(errno, "write " + url.string());
            done += size_t(n);
        }
        return {};
    }
    if (options & PLNDataWritingAtomic) return kestros::root::writeFileAtomically(url, data);
    // In place: never through a link left at the path.
    int fd = ::open(url.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return Error::posix(errno, "open " + url.string());
    for (size_t done = 0; done < data.size();) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return Error::posix(e, "write " + url.string());
        }
        done += size_t(n);
    }
    if (::close(fd) != 0) return Error::posix(errno, "close " + url.string());
    return {};
}
