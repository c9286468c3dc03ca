#pragma once

// The messages between the engine and the diagnostics server, as model objects with their JSON
// form (kestros::plist::Value dictionaries, written with plist::encodeJson): the client status of
// each poll, the server's command, the result of one test, the error status the device reports
// about a command, and the session settings the server may push.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/plist/Value.h"

namespace diagnostics {

using kestros::plist::Value;

// The base of the server models: the dictionary is not read; the form is the empty dictionary.
class DAModel {
public:
    DAModel() = default;
    explicit DAModel(const Value& /*dictionary*/) {}
    virtual ~DAModel() = default;
    virtual Value dictionary() const { return Value::dictionary({}); }
};

// An error status reported to the server with the next poll. Built and read on the
// coordinator's thread.
class DAErrorStatus {
public:
    DAErrorStatus() = default;
    virtual ~DAErrorStatus() = default;

    // A new status of this class with the code set through setCode (so the reason follows it).
    static std::shared_ptr<DAErrorStatus> errorStatusWithCode(int64_t code);

    // Sets the code, then the reason from reasonForCode.
    void setCode(std::optional<int64_t> code);
    // None for every code in the base.
    virtual std::optional<std::string> reasonForCode(int64_t code) const;

    const std::optional<int64_t>& code() const { return code_; }
    const std::optional<std::string>& reason() const { return reason_; }
    void setReason(std::optional<std::string> reason) { reason_ = std::move(reason); }
    // A dictionary (empty at first).
    const Value& data() const { return data_; }
    void setData(Value data);
    void setDataValue(const std::string& key, Value value);

    // {"code": code or "NoError", "reason": reason or null[, "data": data when not empty]}
    Value dictionary() const;

private:
    std::optional<int64_t> code_;
    std::optional<std::string> reason_;
    Value data_ = Value::dictionary({});
};

// Codes -1 ... -5 of an UpdateSessionSettings command.
class DAUpdateSessionSettingsErrorStatus final : public DAErrorStatus {
public:
    static std::shared_ptr<DAErrorStatus> errorStatusWithCode(int64_t code);
    std::optional<std::string> reasonForCode(int64_t code) const override;
};

// Codes -1, -2 of a SendProperties command.
class DASendPropertiesErrorStatus final : public DAErrorStatus {
public:
    static std::shared_ptr<DAErrorStatus> errorStatusWithCode(int64_t code);
    std::optional<std::string> reasonForCode(int64_t code) const override;
};

// The body of each poll ("clientstatus").
class DAClientStatus : public DAModel {
public:
    std::string clientStatus;
    // None is sent as the null object.
    std::optional<std::string> currentTest;
    Value progress = Value(int64_t(0));
    std::shared_ptr<DAErrorStatus> errorStatus;
    std::optional<Value> data;

    // {"clientStatus", "currentTest", "progress"[, "data" when it has entries][, "status"]}
    Value dictionary() const override;
};

// The server's command, from the client-status reply's "statusResponse" object. A field whose
// entry has the wrong kind stays none.
class DACommandResponse : public DAModel {
public:
    DACommandResponse() = default;
    explicit DACommandResponse(const Value& statusResponse);
    // Reads the JSON text of a "statusResponse" object; none when it is not a JSON object.
    static std::optional<DACommandResponse> fromJson(std::string_view text);

    // A text of at least one character.
    const std::optional<std::string>& command() const { return command_; }
    // A number (integers and reals as the server sent them).
    const std::optional<Value>& testId() const { return testId_; }
    // The test identifier as an integer, when testId is a number that is a whole value.
    std::optional<int64_t> testIdInteger() const;
    // A dictionary with at least one entry.
    const std::optional<Value>& data() const { return data_; }
    const std::optional<Value>& progress() const { return progress_; }

    Value dictionary() const override;

private:
    std::optional<std::string> command_;
    std::optional<Value> testId_;
    std::optional<Value> data_;
    std::optional<Value> progress_;
};

// The result of one test. Its test writes it (on the test's threads) while the coordinator reads
// it, so every field is guarded.
class DATestResult : public DAModel {
public:
    DATestResult(Value predicates, std::optional<int64_t> testID);
    static std::shared_ptr<DATestResult> resultsWithPredicates(Value predicates, std::optional<int64_t> testID);

    std::optional<std::string> componentSerialNumber() const;
    void setComponentSerialNumber(std::optional<std::string> serial);
    std::optional<int64_t> testID() const;
    void setTestID(std::optional<int64_t> id);
    int64_t testStatus() const;
    void setTestStatus(int64_t status);
    // A dictionary (empty at first; setting a non-dictionary stores the empty one).
    Value data() const;
    void setData(Value data);
    std::optional<std::string> resultsFilename() const;
    void setResultsFilename(std::optional<std::string> path);
    // The definition's "predicates" (null when absent).
    Value predicates() const;
    void setPredicates(Value predicates);
    // Absolute time (seconds since 2001).
    double startDate() const;
    void setStartDate(double date);
    std::optional<int64_t> environment() const;
    void setEnvironment(std::optional<int64_t> environment);
    double testDuration() const;
    void setTestDuration(double seconds);

    // {"results": R, "test": testID or null}
    Value dictionary() const override;
    // R: {"_id": {"sd": {"$date": ms since 1970}, "u": serial or null}, "d", "k", "e", "t", "s",
    // "data"}.
    Value resultObject() const;

    // Where "u" comes from: this device's serial number (the component manager's system
    // component). Settable so that the serial source is wired where it lives.
    using SerialNumberSource = std::function<std::optional<std::string>()>;
    static void setSystemSerialNumberSource(SerialNumberSource source);
    static std::optional<std::string> systemSerialNumber();

private:
    mutable std::mutex mutex_;
    std::optional<std::string> componentSerialNumber_;
    std::optional<int64_t> testID_;
    int64_t testStatus_ = -1;
    Value data_ = Value::dictionary({});
    std::optional<std::string> resultsFilename_;
    Value predicates_;
    double startDate_ = 0;
    std::optional<int64_t> environment_ = 3;
    double testDuration_ = 0;
};

// Known session settings.
enum DASessionSetting : int {
    kDASessionSettingUnknown = -1,
    kDASessionSettingDisplayDeviceIdentifier = 0,
    kDASessionSettingDeviceIdentifier = 1,
};

// The settings the server pushes with UpdateSessionSettings, kept for the process and sent back
// with every poll. Observers run on the thread that stores the value, outside the lock.
//
// What the server may store is bounded: at most kMaxSettings keys of at most kMaxKeyBytes, texts
// of at most kMaxTextBytes; "displayDeviceIdentifier" takes a boolean (or a number),
// "deviceIdentifier" a text, and any other key only a JSON scalar (text, number, boolean, null).
// A refused pair is not stored.
class DASessionSettings {
public:
    using Observer = std::function<void(const std::optional<Value>& value)>;

    static constexpr size_t kMaxSettings = 32;
    static constexpr size_t kMaxKeyBytes = 64;
    static constexpr size_t kMaxTextBytes = 256;

    static std::shared_ptr<DASessionSettings> sharedInstance();
    DASessionSettings() = default;
    // Starts from the pairs of a dictionary that the bounds accept (no observer exists yet).
    explicit DASessionSettings(const Value& entries);

    size_t count() const;
    std::optional<Value> objectForKey(std::string_view key) const;
    // In the order they were first stored.
    std::vector<std::string> keys() const;
    // The whole settings dictionary, as sent back to the server.
    Value dictionary() const;

    // Stores the value and calls the key's observers with it; false (nothing stored, nobody
    // called) when the bounds refuse the pair.
    bool setObject(const Value& value, const std::string& key);
    // Removes the key and calls its observers with none.
    void removeObjectForKey(const std::string& key);
    // Adds a block for the setting's key (blocks are never removed).
    void observeValueForSetting(int setting, Observer block);

    // Stores every acceptable pair of a server's settings dictionary. The error code to report:
    // none when every pair was stored, -1 when some were refused (the others stored), -3 when the
    // value is not a dictionary (nothing stored).
    std::optional<int64_t> updateWithServerSettings(const Value& settings);

    // Whether the bounds accept the pair.
    bool acceptsValue(const std::string& key, const Value& value) const;

    static int sessionSettingFromString(std::string_view key);
    static std::string stringForSessionSetting(int setting);

private:
    bool acceptsValueLocked(const std::string& key, const Value& value) const;

    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Value>> proxy_;
    std::map<std::string, std::vector<Observer>> observers_;
};

}  // namespace diagnostics
