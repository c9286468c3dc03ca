#include "velorad/Domains/VLDAppDomainTransformers.h"

#include <cmath>

#include "kestros/af/AFLog.h"
#include "kestros/health/HealthUnits.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Domains/VLDAssistantRequests.h"

using kestros::plist::Dictionary;
using kestros::plist::Value;
using namespace kestros::vco;
using namespace kestros::af;

namespace {

// The properties of the command itself, as the server sent them.
Value propertiesOf(const AceObject& command) {
    return vld_embeddedObjectProperties(command.dictionary()).value_or(Value::dictionary({}));
}

// The properties of an object embedded under name: the object, or the first of a list of them.
std::optional<Value> embedded(const Value& properties, const char* name) {
    const Value* v = properties.get(name);
    if (!v) return std::nullopt;
    if (v->isArray()) {
        if (v->elements().empty()) return std::nullopt;
        v = &v->elements().front();
    }
    return vld_embeddedObjectProperties(*v);
}

std::string text(const std::optional<Value>& properties, const char* name) {
    return properties ? properties->getString(name).value_or("") : std::string();
}

// The value under name, when there is one, copied into the record.
void copy(Dictionary& d, const Value& from, const char* name, const char* as = nullptr) {
    if (const Value* v = from.get(name)) d.set(as ? as : name, *v);
}

VLDVeloraRequest request(const AceObject& command, const char* kind, Dictionary d) {
    d.set(kVLDRequestClassKey, Value(kind));
    return VLDVeloraRequest{command.refId().value_or(""), kind, std::move(d).freeze()};
}

bool is(const AceObject& command, const char* group, const char* className) {
    return command.groupIdentifier() == group && command.encodedClassName() == className;
}

int64_t lookup(const std::string& value, std::initializer_list<std::pair<const char*, int64_t>> table, int64_t otherwise) {
    for (const auto& [k, v] : table)
        if (value == k) return v;
    return otherwise;
}

// The health framework's unit each goal unit type names.
struct GoalUnit {
    const char* constant;
    kestros::health::Unit unit;
};
constexpr GoalUnit kGoalUnits[] = {
    {VCOHLWorkoutGoalUnitTypeInchValue, kestros::health::kUnitInch},     {VCOHLWorkoutGoalUnitTypeMeterValue, kestros::health::kUnitMeter},
    {VCOHLWorkoutGoalUnitTypeFootValue, kestros::health::kUnitFoot},     {VCOHLWorkoutGoalUnitTypeYardsValue, kestros::health::kUnitYard},
    {VCOHLWorkoutGoalUnitTypeMileValue, kestros::health::kUnitMile},     {VCOHLWorkoutGoalUnitTypeSecondValue, kestros::health::kUnitSecond},
    {VCOHLWorkoutGoalUnitTypeMinuteValue, kestros::health::kUnitMinute}, {VCOHLWorkoutGoalUnitTypeHourValue, kestros::health::kUnitHour},
    {VCOHLWorkoutGoalUnitTypeJouleValue, kestros::health::kUnitJoule},   {VCOHLWorkoutGoalUnitTypeKiloCalorieValue, kestros::health::kUnitKilocalorie},
};

// Distance first, then energy, then time, as the workout app reads a goal.
int64_t goalTypeOf(const kestros::health::Unit& unit) {
    if (kestros::health::isCompatible(unit, kestros::health::kUnitMeter)) return kVLDGoalTypeDistance;
    if (kestros::health::isCompatible(unit, kestros::health::kUnitKilocalorie)) return kVLDGoalTypeEnergy;
    if (kestros::health::isCompatible(unit, kestros::health::kUnitSecond)) return kVLDGoalTypeTime;
    return kVLDGoalTypeNone;
}

std::optional<VLDVeloraRequest> startWorkout(const AceObject& command) {
    const Value p = propertiesOf(command);
    const auto type = embedded(p, "workoutType");
    Dictionary d;
    d.set("workoutType", Value::integer(lookup(text(type, "workoutCategory"),
                                               {{VCOHLWorkoutCategoryOtherValue, 1},
                                                {VCOHLWorkoutCategoryCyclingValue, 2},
                                                {VCOHLWorkoutCategoryEllipticalValue, 3},
                                                {VCOHLWorkoutCategoryRowerValue, 4},
                                                {VCOHLWorkoutCategoryRunningValue, 5},
                                                {VCOHLWorkoutCategoryStair_StepperValue, 6},
                                                {VCOHLWorkoutCategoryWalkingValue, 7}},
                                               0)));
    d.set("location", Value::integer(lookup(text(type, "workoutLocationType"),
                                            {{VCOHLWorkoutLocationTypeIndoorValue, 1}, {VCOHLWorkoutLocationTypeOutdoorValue, 2}}, 0)));
    const auto goal = embedded(p, "workoutGoal");
    const std::string unitType = text(goal, "workoutGoalUnitType");
    int64_t goalType = kVLDGoalTypeNone;
    for (const auto& goalUnit : kGoalUnits)
        if (unitType == goalUnit.constant) {
            const Value* amount = goal->get("goalValue");
            const double value = amount && amount->isNumber() && !amount->isBool() ? amount->asDouble() : 0;
            d.set("goal", Value::dictionary({{"unit", Value(goalUnit.unit.symbol)}, {"value", Value(std::isfinite(value) ? value : 0.0)}}));
            goalType = goalTypeOf(goalUnit.unit);
        }
    d.set("goalType", Value::integer(goalType));
    d.set("isOpenGoal", Value(p.getBool("isOpenGoal").value_or(false)));
    d.set("skipActivitySetup", Value(p.getBool("skipActivitySetup").value_or(false)));
    return request(command, kAFStartWorkoutRequestClass, std::move(d));
}

// A task location of a map item: its place data and what kind of place it is.
Value taskLocation(const std::optional<Value>& item) {
    Dictionary d;
    if (item) copy(d, *item, "placeData2", "geoResult");
    const bool current = text(item, "detailType") == VCOLocalSearchMapItemMapItemTypeCURRENT_LOCATIONValue;
    d.set("resultType", Value::integer(int64_t{current ? 4 : 1}));
    return std::move(d).freeze();
}

std::vector<Value> persons(const Value& email, const char* name) {
    std::vector<Value> out;
    const Value* list = email.get(name);
    if (!list || !list->isArray()) return out;
    for (const auto& element : list->elements()) {
        auto recipient = vld_embeddedObjectProperties(element);
        if (!recipient) continue;
        Dictionary handle;
        handle.set("type", Value::integer(int64_t{0}));
        copy(handle, *recipient, "data", "handle");
        Dictionary person;
        person.set("contactHandles", Value::array({std::move(handle).freeze()}));
        copy(person, *recipient, "displayText", "fullName");
        out.push_back(std::move(person).freeze());
    }
    return out;
}

}  // namespace

std::optional<VLDVeloraRequest> vld_transformedWorkoutRequest(const AceObject& command) {
    if (is(command, VCOHealthGroupIdentifier, VCOHLStartWorkoutClassIdentifier)) return startWorkout(command);
    if (is(command, VCOHealthGroupIdentifier, VCOHLSetWorkoutStateClassIdentifier)) {
        const auto state = embedded(propertiesOf(command), "targetWorkoutState");
        Dictionary d;
        d.set("state", Value::integer(lookup(text(state, "workoutStateValue"),
                                             {{VCOHLWorkoutStateWorkoutStateValueActiveValue, 0},
                                              {VCOHLWorkoutStateWorkoutStateValuePausedValue, 1}},
                                             2)));
        return request(command, kAFSetWorkoutStateRequestClass, std::move(d));
    }
    return std::nullopt;
}

std::optional<VLDVeloraRequest> vld_transformedShowActivityRequest(const AceObject& command) {
    if (!is(command, VCOHealthGroupIdentifier, VCOHLShowActivityClassIdentifier)) return std::nullopt;
    const Value p = propertiesOf(command);
    Dictionary d;
    d.set("dataType", Value::integer(lookup(p.getString("activityDataType").value_or(""),
                                            {{VCOHLActivityDataTypeMoveValue, 1},
                                             {VCOHLActivityDataTypeExerciseValue, 2},
                                             {VCOHLActivityDataTypeStandValue, 3}},
                                            0)));
    d.set("view", Value::integer(p.getString("activityView").value_or("") == VCOHLActivityViewDetailValue ? int64_t{1} : int64_t{0}));
    return request(command, kAFShowActivityRequestClass, std::move(d));
}

std::optional<VLDVeloraRequest> vld_transformedMapsRequest(const AceObject& command) {
    const Value p = propertiesOf(command);
    if (is(command, VCOLocalSearchGroupIdentifier, VCOLocalSearchShowMapPointsClassIdentifier)) {
        const auto source = embedded(p, "itemSource");
        Dictionary d;
        if (p.getBool("showDirections").value_or(false)) {
            d.set("startLocation", taskLocation(source));
            d.set("destinationLocation", taskLocation(embedded(p, "itemDestination")));
            d.set("directionsType", Value::integer(lookup(p.getString("directionsType").value_or(""),
                                                          {{VCOLocalSearchDirectionsTypeByCarValue, 1},
                                                           {VCOLocalSearchDirectionsTypeByPublicTransitValue, 2},
                                                           {VCOLocalSearchDirectionsTypeWalkingValue, 3},
                                                           {VCOLocalSearchDirectionsTypeBikingValue, 4}},
                                                          0)));
            copy(d, p, "arrivalDate");
            copy(d, p, "departureDate");
            if (source) {
                copy(d, *source, "extSessionGuid");
                copy(d, *source, "extSessionGuidCreatedTimestamp");
            }
            return request(command, kAFStartNavigationRequestClass, std::move(d));
        }
        if (source) {
            copy(d, *source, "placeData2", "placeData");
            copy(d, *source, "extSessionGuid");
            copy(d, *source, "extSessionGuidCreatedTimestamp");
        }
        d.set("isCurrentLocation", Value(text(source, "detailType") == VCOLocalSearchMapItemMapItemTypeCURRENT_LOCATIONValue));
        return request(command, kAFShowMapPointRequestClass, std::move(d));
    }
    if (is(command, VCOLocalSearchGroupIdentifier, VCOLocalSearchNavigationEndClassIdentifier))
        return request(command, kAFStopNavigationRequestClass, {});
    if (is(command, VCOLocalSearchGroupIdentifier, VCOLocalSearchNavigationPromptManeuverClassIdentifier))
        return request(command, kAFPromptManeuverRequestClass, {});
    if (is(command, VCOLocalSearchGroupIdentifier, VCOLocalSearchShowLocalSearchResultClassIdentifier)) {
        Dictionary location;
        copy(location, p, "rawData", "geoResult");
        location.set("resultType", Value::integer(int64_t{2}));
        Dictionary d;
        d.set("location", std::move(location).freeze());
        copy(d, p, "extSessionGuid");
        copy(d, p, "extSessionGuidCreatedTimestamp");
        return request(command, kAFShowSearchResultsRequestClass, std::move(d));
    }
    return std::nullopt;
}

std::optional<VLDVeloraRequest> vld_transformedSendEmailRequest(const AceObject& command) {
    if (!is(command, VCOEmailGroupIdentifier, VCOEmailSendClassIdentifier)) return std::nullopt;
    const Value email = embedded(propertiesOf(command), "email").value_or(Value::dictionary({}));
    Dictionary m;
    m.set("type", Value::integer(lookup(email.getString("type").value_or(""),
                                        {{VCOEmailTypeReplyValue, 1}, {VCOEmailTypeReplyAllValue, 2}, {VCOEmailTypeForwardValue, 3}}, 0)));
    m.set("recipients", Value::array(persons(email, "recipientsTo")));
    m.set("copyRecipients", Value::array(persons(email, "recipientsCc")));
    m.set("blindCopyRecipients", Value::array(persons(email, "recipientsBcc")));
    copy(m, email, "receivingAddresses");
    if (email.contains("fromEmail")) {
        Value one = Value::dictionary({{"list", Value::array({*email.get("fromEmail")})}});
        auto sender = persons(one, "list");
        if (!sender.empty()) m.set("sender", sender.front());
    }
    copy(m, email, "subject");
    copy(m, email, "message", "body");
    copy(m, email, "identifier");
    Dictionary d;
    d.set("message", std::move(m).freeze());
    return request(command, kAFSendEmailRequestClass, std::move(d));
}

std::optional<VLDVeloraRequest> vld_messagesRequest(const AceObject& command) {
    if (is(command, VCOSmsGroupIdentifier, VCOSmsDraftShowClassIdentifier)) {
        Dictionary d;
        copy(d, propertiesOf(command), "smsIdentifier", "draftMessageIdentifier");
        return request(command, kAFShowDraftMessageRequestClass, std::move(d));
    }
    if (is(command, VCOSystemGroupIdentifier, VCODomainObjectCommitClassIdentifier)) {
        auto sms = VCOCast<VCOSmsSms>(command.objectProperty("identifier"));
        if (!sms) return std::nullopt;
        // The message value: what is sent, to whom; a message without text or recipients is none.
        std::vector<Value> recipients;
        for (const auto& r : sms->recipients())
            if (r && r->data()) recipients.emplace_back(*r->data());
        if (!sms->message() && recipients.empty()) return std::nullopt;
        Dictionary message;
        if (sms->identifier()) message.set("identifier", Value(*sms->identifier()));
        if (sms->message()) message.set("content", Value(*sms->message()));
        message.set("recipients", Value::array(std::move(recipients)));
        Dictionary d;
        d.set("message", std::move(message).freeze());
        return request(command, kAFSendDraftMessageRequestClass, std::move(d));
    }
    return std::nullopt;
}

AceObjectPtr vld_transformedSuccessResponse(const AceObjectPtr& command) {
    if (!command) return nullptr;
    const AceObject& c = *command;
    if (is(c, VCOLocalSearchGroupIdentifier, VCOLocalSearchShowMapPointsClassIdentifier))
        return vld_replyOfClass(VCOLocalSearchGroupIdentifier, VCOLocalSearchShowMapPointsCompletedClass, command);
    if (is(c, VCOLocalSearchGroupIdentifier, VCOLocalSearchNavigationEndClassIdentifier))
        return vld_replyOfClass(VCOLocalSearchGroupIdentifier, VCOLocalSearchNavigationEndCompletedClass, command);
    if (is(c, VCOLocalSearchGroupIdentifier, VCOLocalSearchNavigationPromptManeuverClassIdentifier))
        return vld_replyOfClass(VCOLocalSearchGroupIdentifier, VCOLocalSearchNavigationPromptManeuverCompletedClass, command);
    if (is(c, VCOSystemGroupIdentifier, VCODomainObjectCommitClassIdentifier)) {
        auto object = c.objectProperty("identifier");
        Dictionary properties;
        if (object)
            if (auto id = object->stringProperty("identifier")) properties.set("identifier", Value(*id));
        return vld_replyOfClass(VCOSystemGroupIdentifier, VCODomainObjectCommitCompletedClass, command, std::move(properties).freeze());
    }
    if (vld_transformedWorkoutRequest(c) || vld_transformedShowActivityRequest(c) || vld_transformedMapsRequest(c) ||
        vld_transformedSendEmailRequest(c) || vld_messagesRequest(c))
        return vld_commandSucceeded(command);
    return nullptr;
}

void VLDAppDomainTransformer::getVeloraRequestForClientBoundAceCommand(const AceObjectPtr& command, VLDVeloraRequestCompletion completion) {
    if (!completion) return;
    completion(command ? representation(*command) : std::nullopt);
}

AceObjectPtr VLDAppDomainTransformer::aceCommandForVeloraResponse(const std::optional<Value>&, const std::optional<kestros::Error>& error,
                                                                  const AceObjectPtr& requestCommand) {
    if (error) return vld_aceResponseCommandGenericErrorRepresentation(requestCommand);
    return vld_transformedSuccessResponse(requestCommand);
}

AceObjectPtr VLDWorkoutTransformer::aceCommandForVeloraResponse(const std::optional<Value>& response,
                                                                const std::optional<kestros::Error>& error,
                                                                const AceObjectPtr& requestCommand) {
    if (error && error->domain() == kAFWorkoutErrorDomain) {
        auto failed = VCOCommandFailed::create();
        failed->setAceId(VCOCommandSucceeded::commandSucceeded()->aceId());
        if (requestCommand) failed->setRefId(requestCommand->aceId());
        const int64_t code = lookup(std::to_string(error->code()),
                                    {{"100", VCOHLCannotStartWorkoutErrorCode},
                                     {"101", VCOHLWorkoutLocationUnspecifiedErrorCode},
                                     {"102", VCOHLInvalidWorkoutErrorCode},
                                     {"103", VCOHLFitnessTrackingDisabledErrorCode},
                                     {"104", VCOHLActivitySetupNeededErrorCode},
                                     {"105", VCOHLLocationTypeUnknownErrorCode},
                                     {"200", VCOHLWorkoutStartedAssumedIndoorErrorCode},
                                     {"201", VCOHLWorkoutStartedAssumedOutdoorErrorCode}},
                                    0);
        if (code) failed->setErrorCode(code);
        return failed;
    }
    return VLDAppDomainTransformer::aceCommandForVeloraResponse(response, error, requestCommand);
}
