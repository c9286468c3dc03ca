#include "velorad/Domains/VLDAlarmTransformer.h"

#include <map>

#include "kestros/af/AFLog.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Domains/VLDAssistantRequests.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::plist::Value;
using namespace kestros::vco;

namespace {

constexpr const char* kDays[] = {VCOAlarmDayOfWeekMondayValue,   VCOAlarmDayOfWeekTuesdayValue, VCOAlarmDayOfWeekWednesdayValue,
                                 VCOAlarmDayOfWeekThursdayValue, VCOAlarmDayOfWeekFridayValue,  VCOAlarmDayOfWeekSaturdayValue,
                                 VCOAlarmDayOfWeekSundayValue};
constexpr int64_t kAllDays = 127;

bool allowedInPath(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A boolean the server may send as a number or a boolean.
std::optional<bool> flag(const Value& object, std::string_view key) {
    const Value* v = object.get(key);
    if (!v) return std::nullopt;
    if (v->isBool()) return v->boolValue();
    if (v->isNumber()) return object.getDouble(key).value_or(0) != 0;
    return std::nullopt;
}

// Hours and minutes: whole numbers the time app's range check sees as they are.
std::optional<int64_t> wholeNumber(const Value& object, std::string_view key) {
    auto d = object.getDouble(key);
    if (!d || !(*d >= -1e15 && *d <= 1e15)) return std::nullopt;
    return static_cast<int64_t>(*d);
}

std::vector<std::string> texts(const Value* list) {
    std::vector<std::string> out;
    if (!list || !list->isArray()) return out;
    for (const auto& e : list->elements())
        if (e.isString()) out.push_back(e.stringValue());
    return out;
}

Value textList(const std::vector<std::string>& list) {
    std::vector<Value> out;
    for (const auto& s : list) out.emplace_back(s);
    return Value::array(std::move(out));
}

// The store identifiers of a list of internal URLs, in order; others are left out.
std::vector<std::string> internalIdentifiers(const std::optional<Value>& urls) {
    std::vector<std::string> out;
    if (!urls) return out;
    for (const auto& url : texts(&*urls))
        if (auto id = vld_alarmIdentifierForInternalURL(url)) out.push_back(*id);
    return out;
}

Value identifierList(const std::vector<std::string>& ids) { return textList(ids); }

VLDVeloraRequest request(const AceObject& command, const char* requestClass, kestros::plist::Dictionary fields) {
    fields.set(kVLDRequestClassKey, Value(requestClass));
    return VLDVeloraRequest{command.refId().value_or(""), requestClass, std::move(fields).freeze()};
}

Value alarmList(const std::vector<VLDTaskAlarm>& alarms) {
    std::vector<Value> out;
    for (const auto& a : alarms) out.push_back(vld_alarmRecord(a));
    return Value::array(std::move(out));
}

std::vector<VLDTaskAlarm> alarmsOf(const Value* list) {
    std::vector<VLDTaskAlarm> out;
    if (!list || !list->isArray()) return out;
    for (const auto& e : list->elements())
        if (auto a = vld_alarmFromRecord(e)) out.push_back(*a);
    return out;
}

std::string describe(const std::vector<std::string>& ids) { return identifierList(ids).description(); }

using Completion = std::function<void(std::optional<VLDVeloraRequest>)>;

void representation(const AceObjectPtr& command, Completion completion, int depth);

void updateRequest(const AceObjectPtr& command, Completion completion) {
    std::vector<std::string> identifiers;
    std::map<std::string, std::vector<Value>> modificationsByIdentifier;
    if (auto list = command->anyProperty("modifications"); list && list->isArray())
        for (const auto& element : list->elements()) {
            auto modification = vld_embeddedObjectProperties(element);
            if (!modification) continue;
            auto url = modification->getString("alarmId");
            auto id = url ? vld_alarmIdentifierForInternalURL(*url) : std::nullopt;
            if (!id) continue;
            AFLog(6, AFLogContext::Service, "Searching for alarm {} in order to do an update", *id);
            identifiers.push_back(*id);
            modificationsByIdentifier[*id].push_back(*modification);
        }
    VLDGetAlarmStore([command, identifiers, modificationsByIdentifier, completion](std::shared_ptr<VLDAlarmStoring> store) {
        store->fetchAlarmsWithIdentifiers(identifiers, [command, identifiers, modificationsByIdentifier, completion](
                                                           std::vector<VLDTaskAlarm> alarms, std::optional<kestros::Error> error) {
            if (error) {
                AFLog(3, AFLogContext::Service, "Unable to fetch alarms with identifiers {}: {}", describe(identifiers), error->description());
                return completion(std::nullopt);
            }
            std::vector<VLDTaskAlarm> updated;
            for (auto alarm : alarms) {
                if (alarm.identifier)
                    if (auto found = modificationsByIdentifier.find(*alarm.identifier); found != modificationsByIdentifier.end())
                        for (const auto& modification : found->second) vld_updateAlarmWithModification(alarm, modification);
                updated.push_back(std::move(alarm));
            }
            kestros::plist::Dictionary fields;
            fields.set("alarms", alarmList(updated));
            completion(request(*command, kAFUpdateAlarmRequestClass, std::move(fields)));
        });
    });
}

void showRequest(const AceObjectPtr& command, Completion completion) {
    const auto identifiers = internalIdentifiers(command->anyProperty("alarmIds"));
    VLDGetAlarmStore([command, identifiers, completion](std::shared_ptr<VLDAlarmStoring> store) {
        store->fetchAlarmsWithIdentifiers(identifiers, [command, identifiers, completion](std::vector<VLDTaskAlarm> alarms,
                                                                                          std::optional<kestros::Error> error) {
            if (error) {
                AFLog(3, AFLogContext::Service, "Unable to fetch alarms with identifiers {}: {}", describe(identifiers), error->description());
                return completion(std::nullopt);
            }
            kestros::plist::Dictionary fields;
            fields.set("alarms", alarmList(alarms));
            completion(request(*command, kAFShowAlarmRequestClass, std::move(fields)));
        });
    });
}

VLDVeloraRequest searchRequest(const AceObject& command) {
    VLDTaskAlarm criteria;
    uint32_t options = 0;
    const Value properties = command.dictionary().get(AceObjectPropertiesPListKey) ? *command.dictionary().get(AceObjectPropertiesPListKey)
                                                                                 : Value::dictionary({});
    if (auto enabled = flag(properties, "enabled")) {
        criteria.enabled = *enabled;
        options |= kVLDAlarmSearchEnabled;
    }
    if (auto hour = wholeNumber(properties, "hour")) {
        criteria.hourOfDay = *hour;
        options |= kVLDAlarmSearchHourOfDay;
    }
    if (auto minute = wholeNumber(properties, "minute")) {
        criteria.minuteOfHour = *minute;
        options |= kVLDAlarmSearchMinuteOfHour;
    }
    if (auto url = properties.getString("identifier")) {
        // A foreign URL keeps the option without an identifier: the search then matches nothing.
        criteria.identifier = vld_alarmIdentifierForInternalURL(*url);
        options |= kVLDAlarmSearchIdentifier;
    }
    if (const Value* frequency = properties.get("frequency"); frequency && frequency->isArray()) {
        criteria.daysOfWeek = vld_daysOfWeekForFrequency(texts(frequency));
        options |= kVLDAlarmSearchDaysOfWeek;
    }
    if (auto label = properties.getString("label")) {
        criteria.label = *label;
        options |= kVLDAlarmSearchLabel;
    }
    kestros::plist::Dictionary fields;
    fields.set("criteria", vld_alarmRecord(criteria));
    fields.set("options", Value::integer(static_cast<int64_t>(options)));
    return request(command, kAFSearchAlarmsRequestClass, std::move(fields));
}

void representation(const AceObjectPtr& command, Completion completion, int depth) {
    if (!command || command->groupIdentifier() != VCOAlarmGroupIdentifier) return completion(std::nullopt);
    const std::string& c = command->encodedClassName();
    if (c == VCOAlarmCreateClassIdentifier) {
        auto properties = vld_embeddedObjectProperties(command->anyProperty("alarmToCreate"));
        kestros::plist::Dictionary fields;
        fields.set("alarm", vld_alarmRecord(vld_alarmForAceAlarm(properties.value_or(Value::dictionary({})))));
        return completion(request(*command, kAFCreateAlarmRequestClass, std::move(fields)));
    }
    if (c == VCOAlarmUpdateClassIdentifier) return updateRequest(command, std::move(completion));
    if (c == VCOAlarmSearchClassIdentifier) return completion(searchRequest(*command));
    if (c == VCOAlarmDeleteClassIdentifier) {
        const auto identifiers = internalIdentifiers(command->anyProperty("alarmIds"));
        AFLog(6, AFLogContext::Service, "Asking to delete alarms with identifiers {}", describe(identifiers));
        kestros::plist::Dictionary fields;
        fields.set("alarmIdentifiers", identifierList(identifiers));
        return completion(request(*command, kAFDeleteAlarmRequestClass, std::move(fields)));
    }
    if (c == VCOAlarmAlarmShowClassIdentifier) return showRequest(command, std::move(completion));
    if (c == VCOAlarmShowAndPerformAlarmActionClassIdentifier) {
        const auto actionValue = command->anyProperty("alarmAction");
        auto action = vld_embeddedCommand(actionValue);
        // An action is one command: an action nested in an action represents nothing.
        if (!action || depth > 0 || action->groupIdentifier() != VCOAlarmGroupIdentifier ||
            action->encodedClassName() == VCOAlarmShowAndPerformAlarmActionClassIdentifier) {
            AFLog(3, AFLogContext::Service, "{} unable to generate request representation for alarm action {}",
                  "vld_getAlarmRequestRepresentation", action ? action->description() : (actionValue ? actionValue->description() : "(null)"));
            return completion(std::nullopt);
        }
        // The app is asked for the request of the command it was handed.
        return representation(
            action,
            [refId = command->refId().value_or(""), completion](std::optional<VLDVeloraRequest> made) {
                if (made) made->requestId = refId;
                completion(std::move(made));
            },
            depth + 1);
    }
    completion(std::nullopt);
}

Value internalURLList(const std::vector<std::string>& ids) {
    std::vector<Value> out;
    for (const auto& id : ids)
        if (auto url = vld_internalAlarmURL(id)) out.emplace_back(*url);
    return Value::array(std::move(out));
}

}  // namespace

int64_t VCOAlarmDayOfWeekForString(const std::string& day) {
    for (int i = 0; i < 7; ++i)
        if (day == kDays[i]) return int64_t{1} << i;
    return 0;
}

int64_t vld_daysOfWeekForFrequency(const std::vector<std::string>& frequency) {
    int64_t days = 0;
    for (const auto& d : frequency) days |= VCOAlarmDayOfWeekForString(d);
    return days;
}

std::vector<std::string> vld_frequencyForDaysOfWeek(int64_t daysOfWeek) {
    std::vector<std::string> out;
    for (int i = 0; i < 7; ++i)
        if (daysOfWeek & (int64_t{1} << i)) out.emplace_back(kDays[i]);
    if (daysOfWeek == 0) out.emplace_back(VCOAlarmDayOfWeekNeverValue);
    return out;
}

std::optional<std::string> vld_internalAlarmURL(const std::optional<std::string>& identifier) {
    if (!identifier) return std::nullopt;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = kVLDInternalAlarmURLScheme;
    for (unsigned char c : *identifier) {
        if (allowedInPath(c)) {
            url.push_back(static_cast<char>(c));
        } else {
            url.push_back('%');
            url.push_back(kHex[c >> 4]);
            url.push_back(kHex[c & 15]);
        }
    }
    return url;
}

std::optional<std::string> vld_alarmIdentifierForInternalURL(const std::string& url) {
    const std::string_view scheme = kVLDInternalAlarmURLScheme;
    if (url.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
    std::string id;
    for (size_t i = scheme.size(); i < url.size(); ++i) {
        if (url[i] != '%') {
            id.push_back(url[i]);
            continue;
        }
        const int hi = i + 2 < url.size() ? hexValue(url[i + 1]) : -1;
        const int lo = i + 2 < url.size() ? hexValue(url[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
            AFLog(3, AFLogContext::Service, "Failed constructing URL identifier for {}", url);
            return std::nullopt;
        }
        id.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return id;
}

Value vld_alarmRecord(const VLDTaskAlarm& alarm) {
    kestros::plist::Dictionary d;
    if (alarm.identifier) d.set("identifier", Value(*alarm.identifier));
    if (alarm.label) d.set("label", Value(*alarm.label));
    d.set("hourOfDay", Value::integer(alarm.hourOfDay));
    d.set("minuteOfHour", Value::integer(alarm.minuteOfHour));
    d.set("daysOfWeek", Value::integer(alarm.daysOfWeek));
    d.set("enabled", Value(alarm.enabled));
    return std::move(d).freeze();
}

std::optional<VLDTaskAlarm> vld_alarmFromRecord(const Value& record) {
    if (!record.isDictionary()) return std::nullopt;
    VLDTaskAlarm alarm;
    alarm.identifier = record.getString("identifier");
    alarm.label = record.getString("label");
    alarm.hourOfDay = wholeNumber(record, "hourOfDay").value_or(0);
    alarm.minuteOfHour = wholeNumber(record, "minuteOfHour").value_or(0);
    alarm.daysOfWeek = wholeNumber(record, "daysOfWeek").value_or(0) & kAllDays;
    alarm.enabled = flag(record, "enabled").value_or(false);
    return alarm;
}

VLDTaskAlarm vld_alarmForAceAlarm(const Value& properties) {
    VLDTaskAlarm alarm;
    if (auto url = properties.getString("identifier")) alarm.identifier = vld_alarmIdentifierForInternalURL(*url);
    alarm.enabled = flag(properties, "enabled").value_or(false);
    alarm.daysOfWeek = vld_daysOfWeekForFrequency(texts(properties.get("frequency")));
    alarm.hourOfDay = wholeNumber(properties, "hour").value_or(0);
    alarm.minuteOfHour = wholeNumber(properties, "minute").value_or(0);
    alarm.label = properties.getString("label");
    return alarm;
}

Value vld_aceAlarmForAlarm(const VLDTaskAlarm& alarm) {
    kestros::plist::Dictionary properties;
    if (auto url = vld_internalAlarmURL(alarm.identifier)) properties.set("identifier", Value(*url));
    properties.set("enabled", Value::integer(int64_t{alarm.enabled ? 1 : 0}));
    properties.set("frequency", textList(vld_frequencyForDaysOfWeek(alarm.daysOfWeek)));
    properties.set("hour", Value::integer(alarm.hourOfDay));
    properties.set("minute", Value::integer(alarm.minuteOfHour));
    if (alarm.label) properties.set("label", Value(*alarm.label));
    kestros::plist::Dictionary d;
    d.set(AceObjectClassPListKey, Value(VCOAlarmObjectClassIdentifier));
    d.set(AceObjectGroupPListKey, Value(VCOAlarmGroupIdentifier));
    d.set(AceObjectPropertiesPListKey, std::move(properties).freeze());
    return std::move(d).freeze();
}

void vld_updateAlarmWithModification(VLDTaskAlarm& alarm, const Value& modification) {
    if (auto enabled = flag(modification, "enabled")) alarm.enabled = *enabled;
    if (auto hour = wholeNumber(modification, "hour")) alarm.hourOfDay = *hour;
    if (auto minute = wholeNumber(modification, "minute")) alarm.minuteOfHour = *minute;
    if (auto label = modification.getString("label")) alarm.label = *label;
    // "Also on Friday" adds Friday to the days the alarm already repeats on.
    if (auto added = texts(modification.get("addedFrequency")); !added.empty()) alarm.daysOfWeek |= vld_daysOfWeekForFrequency(added);
    if (auto removed = texts(modification.get("removedFrequency")); !removed.empty())
        alarm.daysOfWeek &= ~vld_daysOfWeekForFrequency(removed);
}

void vld_getAlarmRequestRepresentation(const AceObjectPtr& command, std::function<void(std::optional<VLDVeloraRequest>)> completion) {
    if (!completion) return;
    representation(command, std::move(completion), 0);
}

AceObjectPtr vld_alarmResponseForResponse(const AceObjectPtr& command, const std::optional<Value>& response) {
    if (!command || command->groupIdentifier() != VCOAlarmGroupIdentifier) return vld_commandFailed();
    const std::string& c = command->encodedClassName();
    const std::string kind = vld_requestClass(response);
    if (c == VCOAlarmCreateClassIdentifier) {
        if (kind != kAFCreateAlarmResponseClass) return nullptr;
        kestros::plist::Dictionary properties;
        if (auto url = vld_internalAlarmURL(response->getString("alarmIdentifier"))) properties.set("alarmId", Value(*url));
        return vld_replyOfClass(VCOAlarmGroupIdentifier, VCOAlarmCreateCompletedClassIdentifier, command, std::move(properties).freeze());
    }
    if (c == VCOAlarmUpdateClassIdentifier) {
        if (kind != kAFUpdateAlarmResponseClass) return nullptr;
        kestros::plist::Dictionary properties;
        properties.set("alarmIds", internalURLList(texts(response->get("alarmIdentifiers"))));
        return vld_replyOfClass(VCOAlarmGroupIdentifier, VCOAlarmUpdateCompletedClassIdentifier, command, std::move(properties).freeze());
    }
    if (c == VCOAlarmSearchClassIdentifier) {
        if (kind != kAFSearchAlarmsResponseClass) return nullptr;
        std::vector<Value> results;
        for (const auto& alarm : alarmsOf(response->get("results"))) results.push_back(vld_aceAlarmForAlarm(alarm));
        kestros::plist::Dictionary properties;
        properties.set("results", Value::array(std::move(results)));
        return vld_replyOfClass(VCOAlarmGroupIdentifier, VCOAlarmSearchCompletedClassIdentifier, command, std::move(properties).freeze());
    }
    if (c == VCOAlarmDeleteClassIdentifier)
        return kind == kAFVeloraRequestSucceededResponseClass
                   ? vld_replyOfClass(VCOAlarmGroupIdentifier, VCOAlarmDeleteCompletedClassIdentifier, command)
                   : nullptr;
    if (c == VCOAlarmAlarmShowClassIdentifier) return vld_isRequestSucceededResponse(response) ? vld_commandSucceeded(command) : nullptr;
    if (c == VCOAlarmShowAndPerformAlarmActionClassIdentifier) {
        if (vld_isRequestSucceededResponse(response)) return vld_commandSucceeded(command);
        auto action = vld_embeddedCommand(command->anyProperty("alarmAction"));
        if (!action || action->groupIdentifier() != VCOAlarmGroupIdentifier ||
            action->encodedClassName() == VCOAlarmShowAndPerformAlarmActionClassIdentifier)
            return nullptr;
        return vld_alarmResponseForResponse(action, response);
    }
    return vld_commandFailed();
}

void VLDAlarmTransformer::getVeloraRequestForClientBoundAceCommand(
    const AceObjectPtr& command, VLDVeloraRequestCompletion completion) {
    if (!completion) return;
    vld_getAlarmRequestRepresentation(command, [completion](std::optional<VLDVeloraRequest> made) { completion(std::move(made)); });
}

AceObjectPtr VLDAlarmTransformer::aceCommandForVeloraResponse(const std::optional<Value>& response,
                                                              const std::optional<kestros::Error>& error,
                                                              const AceObjectPtr& requestCommand) {
    AFLog(6, AFLogContext::Service, "Got alarm response {} for request {}", response ? response->description() : std::string("(null)"),
          requestCommand ? requestCommand->description() : std::string("(null)"));
    if (error) return vld_aceResponseCommandGenericErrorRepresentation(requestCommand);
    return vld_alarmResponseForResponse(requestCommand, response);
}

void VLDAlarmRequestHandler::handleVeloraRequest(const VLDVeloraRequest& request, VLDVeloraDeliveryHandler deliveryHandler,
                                                 VLDVeloraResponseCompletion completion) {
    if (deliveryHandler) deliveryHandler();
    const std::string kind = vld_requestClass(request.payload);
    const Value payload = request.payload;
    if (kind != kAFCreateAlarmRequestClass && kind != kAFDeleteAlarmRequestClass && kind != kAFUpdateAlarmRequestClass &&
        kind != kAFSearchAlarmsRequestClass) {
        AFLog(3, AFLogContext::Service, "Alarm handler asked to handle request {}, but didn't know how", payload.description());
        if (completion) completion(std::nullopt, vld_requestNotHandledError());
        return;
    }
    auto respond = [kind](kestros::plist::Dictionary fields) {
        std::string responseClass = kind == kAFCreateAlarmRequestClass   ? kAFCreateAlarmResponseClass
                                    : kind == kAFUpdateAlarmRequestClass ? kAFUpdateAlarmResponseClass
                                    : kind == kAFSearchAlarmsRequestClass ? kAFSearchAlarmsResponseClass
                                                                          : kAFVeloraRequestSucceededResponseClass;
        fields.set(kVLDRequestClassKey, Value(responseClass));
        return std::move(fields).freeze();
    };
    VLDGetAlarmStore([kind, payload, respond, completion = std::move(completion)](std::shared_ptr<VLDAlarmStoring> store) {
        if (kind == kAFCreateAlarmRequestClass) {
            const Value* record = payload.get("alarm");
            auto alarm = record ? vld_alarmFromRecord(*record) : std::nullopt;
            store->addAlarm(alarm.value_or(VLDTaskAlarm{}), [respond, completion](std::optional<VLDTaskAlarm> stored,
                                                                                 std::optional<kestros::Error> error) {
                if (!completion) return;
                if (!stored) return completion(std::nullopt, error ? error : vld_requestNotHandledError());
                kestros::plist::Dictionary fields;
                if (stored->identifier) fields.set("alarmIdentifier", Value(*stored->identifier));
                completion(respond(std::move(fields)), std::nullopt);
            });
        } else if (kind == kAFDeleteAlarmRequestClass) {
            store->deleteAlarmsWithIdentifiers(texts(payload.get("alarmIdentifiers")), [respond, completion](std::optional<kestros::Error> error) {
                if (!completion) return;
                if (error) return completion(std::nullopt, error);
                completion(respond({}), std::nullopt);
            });
        } else if (kind == kAFUpdateAlarmRequestClass) {
            store->updateAlarms(alarmsOf(payload.get("alarms")), [respond, completion](std::vector<VLDTaskAlarm> updated,
                                                                                      std::optional<kestros::Error> error) {
                if (!completion) return;
                // A refused change is no success: the server hears of it.
                if (error) return completion(std::nullopt, error);
                std::vector<std::string> ids;
                for (const auto& a : updated)
                    if (a.identifier) ids.push_back(*a.identifier);
                kestros::plist::Dictionary fields;
                fields.set("alarmIdentifiers", identifierList(ids));
                completion(respond(std::move(fields)), std::nullopt);
            });
        } else {
            const Value* record = payload.get("criteria");
            auto criteria = record ? vld_alarmFromRecord(*record) : std::nullopt;
            const auto options = static_cast<uint32_t>(payload.getInt("options").value_or(0));
            store->fetchAlarmsMeetingCriteria(criteria.value_or(VLDTaskAlarm{}), options, [respond, completion](
                                                                                              std::vector<VLDTaskAlarm> results,
                                                                                              std::optional<kestros::Error> error) {
                if (!completion) return;
                if (error) return completion(std::nullopt, error);
                kestros::plist::Dictionary fields;
                fields.set("results", alarmList(results));
                completion(respond(std::move(fields)), std::nullopt);
            });
        }
    });
}
