#include "Marionel/gadrelappd/MRNGadrelAppServer.h"

#include <fmt/format.h>

#include "Marionel/Generated/MRNProtoMarionelPlist.h"
#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/MarionelCommon/MRNProtoSerializer.h"

namespace marionel {

using kestros::plist::Value;

namespace {
// As a log line shows a value: a text as it is, anything else in its description.
std::string shown(const Value& v) { return v.isString() ? v.stringValue() : v.description(); }
}  // namespace

std::string MRNGadrelAppServer::logStringArray(const std::vector<std::string>& strings) {
    if (!MRNLogs::debugLogLevel()) return {};
    return fmt::format("{}", fmt::join(strings, ", "));
}

std::string MRNGadrelAppServer::decodeOutData(std::span<const uint8_t> bytes) {
    if (!MRNLogs::debugLogLevel()) return {};
    auto list = MRNProtoMarionelPlist::fromData(bytes);
    if (!list) {
        MRNLog(kMRNLogError, "{}, unknown proto data", "MRNGadrelAppServer::decodeOutData");
        return "can't decode data";
    }
    std::string out = "keys:";
    const Value decoded = MRNProtoSerializer::dictionaryWithMRNPlist(&*list);
    for (const auto& entry : decoded.entries()) out += fmt::format(" {},", entry.first);
    return out;
}

std::string MRNGadrelAppServer::logDictionary(const Value& command) {
    if (!MRNLogs::debugLogLevel()) return {};
    std::string out = "keys:";
    for (const auto& [key, value] : command.entries()) {
        if (key == "d" && value.isData()) {
            out += fmt::format(" data, len: {}, {}", value.dataValue().size(), decodeOutData(value.dataValue()));
        } else if (key == "ci" && value.isArray()) {
            std::vector<std::string> ids;
            for (const auto& e : value.elements()) ids.push_back(shown(e));
            out += fmt::format(" {}: {},", key, logStringArray(ids));
        } else if (key == "sid") {
            const size_t length = value.isData() ? value.dataValue().size() : value.isString() ? value.stringValue().size() : 0;
            out += fmt::format(" installer data, len: {}", length);
        } else if (key == "aik") {
            out += fmt::format(" {} : ***", key);
        } else {
            out += fmt::format(" {}: {},", key, shown(value));
        }
    }
    return out;
}

}  // namespace marionel
