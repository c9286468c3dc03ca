#include "Marionel/gadrelappd/MRNGadrelAppInstallMessage.h"

#include <cmath>

namespace marionel {

using kestros::plist::Value;

namespace {

kestros::Error bad(std::string text) { return kestros::Error(kMRNInstallMessageErrorDomain, 1, std::move(text)); }

// A whole number within [0, max]; none for anything else (fractions, negatives, text).
std::optional<int64_t> wholeNumber(const Value* v, int64_t max) {
    if (!v || !v->isNumber()) return std::nullopt;
    const double d = v->asDouble();
    if (!std::isfinite(d) || d != std::floor(d) || d < 0 || d > double(max)) return std::nullopt;
    const int64_t i = v->asInt64();
    if (i < 0 || i > max) return std::nullopt;
    return i;
}

std::string stringOr(const Value& command, std::string_view key) { return command.getString(key).value_or(""); }

}  // namespace

bool MRNGadrelAppInstallMessage::isValidBundleIdentifier(std::string_view id) {
    if (id.empty() || id.size() > kMRNInstallMaxNameBytes || id.front() == '.') return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_'))
            return false;
    return id.find("..") == std::string_view::npos;
}

bool MRNGadrelAppInstallMessage::isSafeFileName(std::string_view name) {
    if (name.empty() || name.size() > kMRNInstallMaxNameBytes || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0') return false;
    return true;
}

std::optional<std::filesystem::path> MRNGadrelAppInstallMessage::safeRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.size() > 1024) return std::nullopt;
    std::filesystem::path out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view part = path.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".") continue;
        if (!isSafeFileName(part)) return std::nullopt;
        out /= std::string(part);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

kestros::Result<MRNGadrelAppInstallMessage> MRNGadrelAppInstallMessage::fromDictionary(const Value& command) {
    if (!command.isDictionary()) return bad("the install message is not a dictionary");
    MRNGadrelAppInstallMessage m;
    m.identifier = stringOr(command, "i");
    if (!isValidBundleIdentifier(m.identifier)) return bad("the install message names no valid bundle identifier");
    m.installerID = stringOr(command, "ii");
    if (const Value* size = command.get("siz")) {
        if (!size->isNumber()) return bad("the install size is not a number");
        m.size = size->asInt64();
    }
    const Value* type = command.get("type");
    if (!type) return m;
    if (!type->isString()) {
        m.type = Type::Other;
        return m;
    }
    if (type->stringValue() == "icon") m.type = Type::Icon;
    else if (type->stringValue() == "data") m.type = Type::Data;
    else {
        m.type = Type::Other;
        return m;
    }
    auto index = wholeNumber(command.get("index"), kMRNInstallMaxChunks - 1);
    if (!index) return bad("the chunk index is not a whole number in range");
    m.index = *index;
    auto total = wholeNumber(command.get("total"), kMRNInstallMaxChunks);
    if (!total || *total == 0) return bad("the chunk total is not a whole number in range");
    m.total = *total;
    if (const Value* g = command.get("gtotal"); g && g->isNumber()) m.gtotal = g->asInt64();
    const Value* sid = command.get("sid");
    if (!sid || !sid->isData()) return bad("the chunk has no bytes");
    if (sid->dataValue().size() > kMRNInstallMaxChunkBytes) return bad("the chunk is larger than a chunk may be");
    m.chunk = sid->dataValue();
    m.name = stringOr(command, "ank");
    m.executable = stringOr(command, "aek");
    if (m.type == Type::Icon) {
        m.iconName = stringOr(command, "n");
        if (!isSafeFileName(m.iconName)) return bad("the icon name is not a file name");
        if (m.index == 0) {
            auto path = safeRelativePath(stringOr(command, "path"));
            if (!path) return bad("the icon path is not a relative path inside the staging folder");
            m.iconPath = path->string();
        }
    } else {
        if (const Value* imd = command.get("imd"); imd && imd->isData()) m.metadata = imd->dataValue();
        if (const Value* apd = command.get("apd"); apd && apd->isDictionary()) m.preferences = *apd;
    }
    return m;
}

}  // namespace marionel
