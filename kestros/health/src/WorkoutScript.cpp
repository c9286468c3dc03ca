/*
 * Turns a JSON workout script into a WorkoutScript, or into an error that says where the script is
 * wrong. parseWorkoutScript() checks the size and the top level, then readList() walks the
 * timeline and motion lists with timelineStep() or motionStep() as the reader for one entry. The
 * position is passed down as text, so the small field readers can name the exact field. The first
 * error ends the parse, and a script comes back only when the whole text is good.
 * loadWorkoutScript() does the same for a file.
 */
#include "kestros/health/WorkoutScript.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "kestros/health/HealthError.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"

namespace kestros::health {

namespace {

constexpr double kMaxHeartRate = 300.0;
constexpr size_t kMaxHeartRatesPerStep = 1000;

// where is the path into the script: a distance of -5 in the second timeline entry reads "workout
// script: timeline[1].distance: must be a number from 0 to 1e+09".
Error scriptError(const std::string& where, std::string_view what) {
    return healthError(kHealthErrorInvalidArgument, fmt::format("workout script: {}: {}", where, what));
}

// Makes a misspelt key an error; otherwise a step with "distence" would pass as a step without a
// distance.
Status refuseUnknownKeys(const plist::Value& dict, const std::set<std::string_view>& known, const std::string& where) {
    for (const auto& [key, value] : dict.entries())
        if (!known.contains(key)) return scriptError(where, fmt::format("unknown key \"{}\"", key));
    return {};
}

// A number within [0, max] (finite), or an error naming the field.
Result<double> number(const plist::Value& v, const std::string& where, double max) {
    if (!v.isNumber()) return scriptError(where, "must be a number");
    const double d = v.asDouble();
    // The isfinite() test is needed for NaN, which both comparisons would let through.
    if (!std::isfinite(d) || d < 0 || d > max) return scriptError(where, fmt::format("must be a number from 0 to {:g}", max));
    return d;
}

Result<std::optional<double>> optionalNumber(const plist::Value& dict, std::string_view key, const std::string& where,
                                             double max) {
    const auto* v = dict.get(key);
    // An absent field is a success with an empty optional, which leaves the step's field unset; a
    // field that is there must be valid.
    if (!v) return std::optional<double>();
    auto d = number(*v, where + "." + std::string(key), max);
    if (!d) return d.error();
    return std::optional<double>(*d);
}

Result<double> offset(const plist::Value& dict, const std::string& where) {
    const auto* at = dict.get("at");
    // The one field a step cannot do without, since readList() orders the steps by it.
    if (!at) return scriptError(where + ".at", "missing");
    return number(*at, where + ".at", kMaxWorkoutScriptOffset);
}

Status scriptedError(const plist::Value& v, const std::string& where, std::optional<Error>& out) {
    // Short form: 8 means the same as {"code": 8} and takes the stock description. In both forms
    // out is set only on success.
    if (v.isNumber()) {
        auto code = number(v, where, 1e9);
        if (!code) return code.error();
        // Without this, 8.5 would be cut to 8 by the cast below.
        if (*code != std::floor(*code)) return scriptError(where, "must be a whole number");
        out = healthError(static_cast<int64_t>(*code), "Scripted workout error");
        return {};
    }
    if (!v.isDictionary()) return scriptError(where, "must be an error code or {\"code\": n, \"description\": text}");
    KESTROS_RETURN_IF_ERROR(refuseUnknownKeys(v, {"code", "description"}, where));
    const auto* code = v.get("code");
    if (!code) return scriptError(where + ".code", "missing");
    auto c = number(*code, where + ".code", 1e9);
    if (!c) return c.error();
    if (*c != std::floor(*c)) return scriptError(where + ".code", "must be a whole number");
    std::string description = "Scripted workout error";
    if (const auto* d = v.get("description")) {
        if (!d->isString()) return scriptError(where + ".description", "must be a text");
        description = d->stringValue();
    }
    out = healthError(static_cast<int64_t>(*c), std::move(description));
    return {};
}

// A step may carry several things at once, such as totals together with a state. Numbers that the
// script leaves out stay empty in the step, so no reading can be told from a reading of 0.
Result<WorkoutScriptStep> timelineStep(const plist::Value& v, const std::string& where) {
    if (!v.isDictionary()) return scriptError(where, "must be an object");
    KESTROS_RETURN_IF_ERROR(
        refuseUnknownKeys(v, {"at", "distance", "activeEnergy", "basalEnergy", "heartRate", "state", "error"}, where));
    WorkoutScriptStep step;
    auto at = offset(v, where);
    if (!at) return at.error();
    step.at = *at;
    auto distance = optionalNumber(v, "distance", where, 1e9);
    if (!distance) return distance.error();
    step.distance = *distance;
    auto active = optionalNumber(v, "activeEnergy", where, 1e9);
    if (!active) return active.error();
    step.activeEnergy = *active;
    auto basal = optionalNumber(v, "basalEnergy", where, 1e9);
    if (!basal) return basal.error();
    step.basalEnergy = *basal;
    // One number or a list; both end up in heartRates, a list in its own order. The index goes
    // into the error text, as in timeline[2].heartRate[1].
    if (const auto* hr = v.get("heartRate")) {
        const std::string field = where + ".heartRate";
        if (hr->isArray()) {
            if (hr->size() > kMaxHeartRatesPerStep)
                return scriptError(field, fmt::format("more than {} readings", kMaxHeartRatesPerStep));
            for (size_t i = 0; i < hr->size(); ++i) {
                auto rate = number(*hr->get(i), fmt::format("{}[{}]", field, i), kMaxHeartRate);
                if (!rate) return rate.error();
                step.heartRates.push_back(*rate);
            }
        } else {
            auto rate = number(*hr, field, kMaxHeartRate);
            if (!rate) return rate.error();
            step.heartRates.push_back(*rate);
        }
    }
    if (const auto* state = v.get("state")) {
        const std::string& s = state->stringValue();
        if (!state->isString() || (s != "pause" && s != "resume" && s != "end"))
            return scriptError(where + ".state", "must be \"pause\", \"resume\" or \"end\"");
        step.state = s == "pause" ? ScriptedState::Pause : s == "resume" ? ScriptedState::Resume : ScriptedState::End;
    }
    if (const auto* error = v.get("error")) {
        KESTROS_RETURN_IF_ERROR(scriptedError(*error, where + ".error", step.error));
    }
    return step;
}

// Reads an entry of the motion list in the way of timelineStep(), but with its own set of keys:
// heartRate is unknown here and pace is unknown there.
Result<motion::MotionFeedStep> motionStep(const plist::Value& v, const std::string& where) {
    if (!v.isDictionary()) return scriptError(where, "must be an object");
    KESTROS_RETURN_IF_ERROR(refuseUnknownKeys(v, {"at", "pace", "speed", "gps", "steps", "distance", "motionError"}, where));
    motion::MotionFeedStep step;
    auto at = offset(v, where);
    if (!at) return at.error();
    step.at = *at;
    auto pace = optionalNumber(v, "pace", where, 1e6);
    if (!pace) return pace.error();
    step.pace = *pace;
    auto speed = optionalNumber(v, "speed", where, 1e6);
    if (!speed) return speed.error();
    step.speed = *speed;
    auto distance = optionalNumber(v, "distance", where, 1e9);
    if (!distance) return distance.error();
    step.distance = *distance;
    auto steps = optionalNumber(v, "steps", where, 1e12);
    if (!steps) return steps.error();
    // The first * opens the Result, the second the optional inside it. The bound of 1e12 fits
    // int64_t, so the cast of a whole number is exact.
    if (*steps) {
        if (**steps != std::floor(**steps)) return scriptError(where + ".steps", "must be a whole number");
        step.steps = static_cast<int64_t>(**steps);
    }
    if (const auto* gps = v.get("gps")) {
        if (!gps->isBool()) return scriptError(where + ".gps", "must be true or false");
        step.gpsAvailable = gps->boolValue();
    }
    auto error = optionalNumber(v, "motionError", where, 1e9);
    if (!error) return error.error();
    if (*error) {
        if (**error != std::floor(**error)) return scriptError(where + ".motionError", "must be a whole number");
        step.errorCode = static_cast<int64_t>(**error);
    }
    return step;
}

// read is timelineStep() or motionStep(). A missing list leaves out untouched and is no error, so
// {} is a valid script.
template <class Step, class Read>
Status readList(const plist::Value& root, std::string_view key, std::vector<Step>& out, Read read) {
    const auto* list = root.get(key);
    if (!list) return {};
    if (!list->isArray()) return scriptError(std::string(key), "must be a list");
    // Checked before reserve(), so the length of the script's list cannot ask for unbounded
    // memory.
    if (list->size() > kMaxWorkoutScriptSteps)
        return scriptError(std::string(key), fmt::format("more than {} entries", kMaxWorkoutScriptSteps));
    out.reserve(list->size());
    for (size_t i = 0; i < list->size(); ++i) {
        // Entries are read in file order and sorted afterwards, so the index in an error is the
        // position in the file.
        auto step = read(*list->get(i), fmt::format("{}[{}]", key, i));
        if (!step) return step.error();
        out.push_back(std::move(*step));
    }
    // Entries may come in any order: offsets 20, 10, 10 become 10, 10, 20, and the stable sort
    // keeps the two at 10 in the order they were written.
    std::stable_sort(out.begin(), out.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
    return {};
}

}  // namespace

Result<WorkoutScript> parseWorkoutScript(std::string_view json) {
    // The limit is tested before the decoder has any work with the text.
    if (json.size() > kMaxWorkoutScriptBytes)
        return scriptError("file", fmt::format("larger than {} bytes", kMaxWorkoutScriptBytes));
    auto decoded = plist::decodeJson(json);
    if (!decoded) return scriptError("syntax", decoded.error().localizedDescription());
    const plist::Value& root = *decoded;
    if (!root.isDictionary()) return scriptError("top level", "must be an object");
    KESTROS_RETURN_IF_ERROR(refuseUnknownKeys(root, {"version", "totals", "timeline", "motion"}, "top level"));
    WorkoutScript script;
    if (const auto* version = root.get("version")) {
        if (!version->isNumber() || version->asDouble() != 1.0) return scriptError("version", "must be 1");
    }
    if (const auto* totals = root.get("totals")) {
        const std::string& t = totals->stringValue();
        if (!totals->isString() || (t != "cumulative" && t != "incremental"))
            return scriptError("totals", "must be \"cumulative\" or \"incremental\"");
        script.incremental = t == "incremental";
    }
    KESTROS_RETURN_IF_ERROR(readList(root, "timeline", script.timeline, timelineStep));
    KESTROS_RETURN_IF_ERROR(readList(root, "motion", script.motion, motionStep));
    return script;
}

Result<WorkoutScript> loadWorkoutScript(const std::filesystem::path& path) {
    auto text = root::readFile(path, kMaxWorkoutScriptBytes);
    if (!text) return text.error();
    auto script = parseWorkoutScript(*text);
    if (!script) {
        // A parse error gets the path put in front, since the parser knows only the text; an error
        // from reading the file went back unchanged above.
        return healthError(kHealthErrorInvalidArgument,
                           fmt::format("{}: {}", path.string(), script.error().localizedDescription()));
    }
    return script;
}

}  // namespace kestros::health
