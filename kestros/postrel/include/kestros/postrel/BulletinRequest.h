#pragma once

// The data-provider side of the notification server: the bulletin request a provider fills and
// hands to the server, and the objects it is made of (actions, appearances, contents, sounds,
// buttons). The provider builds these objects; the server keeps a copy of each request it is
// given (copy() below: the request's own fields are copied, the objects it holds are shared), runs
// an action's call block when the wearer taps the action and its expire action when its
// expiration date has come.
//
// These live in kestros::postrel::provider, apart from the board's own bulletin record
// (Bulletin.h), whose action and sound are the shell's reading of a posted bulletin.
//
// Dates are seconds since 2001-01-01 00:00:00 UTC (absolute time); none is std::nullopt. A text
// that is "none" is empty.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "kestros/base/Object.h"
#include "kestros/plist/Value.h"

namespace kestros::postrel::provider {

// The dates the server reads as "never expires" and "always".
inline constexpr double kPSTDistantFuture = 63113904000.0;  // 4001-01-01
inline constexpr double kPSTDistantPast = -63114076800.0;   // 0001-01-01

// Publisher destinations (a bit set): the notification list 2, the alert destinations 4, 8 and 64,
// the today view 16 and the future view 32.
inline constexpr uint64_t kPSTPublisherDestinationNotificationCenter = 2;
inline constexpr uint64_t kPSTPublisherDestinationAlert = 4;
inline constexpr uint64_t kPSTPublisherDestinationLockScreen = 8;
inline constexpr uint64_t kPSTPublisherDestinationToday = 16;
inline constexpr uint64_t kPSTPublisherDestinationFuture = 32;
inline constexpr uint64_t kPSTPublisherDestinationSound = 64;

// The context key under which a provider leaves data for the bulletin's presentation (a layout
// dictionary, for instance).
inline constexpr const char* kPSTContextUserInfoKey = "userInfo";

// Supplementary-action layouts.
inline constexpr int64_t kPSTActionLayoutDefault = 0;
inline constexpr int64_t kPSTActionLayoutCompact = 1;

// A colour of a bulletin's action (components 0-1).
struct PSTColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    static PSTColor colorWithRed(double red, double green, double blue, double alpha) { return {red, green, blue, alpha}; }
    bool operator==(const PSTColor&) const = default;
};

// How an action looks: its title and, when set, its colour.
class PSTAppearance : public Object {
public:
    static std::shared_ptr<PSTAppearance> appearanceWithTitle(std::string title);
    std::string title;
    std::optional<PSTColor> color;
    std::string description() const override;
};
using PSTAppearancePtr = std::shared_ptr<PSTAppearance>;

// An action of a bulletin. The server runs the call block when the wearer takes the action (on
// the server's own thread); an action without a block does nothing but what its launch URL says.
// Activation mode 1: the action runs on the device without opening an application.
class PSTAction : public Object {
public:
    using Callblock = std::function<void()>;
    static std::shared_ptr<PSTAction> actionWithCallblock(Callblock callblock);
    // The action and the request share nothing once copied, but the call block itself.
    virtual std::shared_ptr<PSTAction> copy() const;

    std::string identifier;
    int64_t activationMode = 0;
    PSTAppearancePtr appearance;
    // What a launch action opens: a URL, or an application by its bundle identifier.
    std::optional<std::string> launchURL;
    std::optional<std::string> launchBundleID;
    Callblock callblock;

    bool hasCallblock() const { return static_cast<bool>(callblock); }
    // Runs the call block, when there is one.
    void perform() const;
    std::string description() const override;
};
using PSTActionPtr = std::shared_ptr<PSTAction>;

class PSTLaunchAction : public PSTAction {
public:
    static std::shared_ptr<PSTLaunchAction> launchActionWithURL(std::string url, Callblock callblock);
    static std::shared_ptr<PSTLaunchAction> launchActionWithBundleID(std::string bundleID, Callblock callblock);
    std::shared_ptr<PSTAction> copy() const override;
};
using PSTLaunchActionPtr = std::shared_ptr<PSTLaunchAction>;

// Texts of a bulletin's modal alert, or of its banner.
class PSTContent : public Object {
public:
    static std::shared_ptr<PSTContent> contentWithTitle(std::string title, std::string subtitle, std::string message);
    std::string title, subtitle, message;
    bool operator==(const PSTContent& o) const {
        return title == o.title && subtitle == o.subtitle && message == o.message;
    }
};
using PSTContentPtr = std::shared_ptr<PSTContent>;

// How a bulletin sounds: a tone of the alert kind (10 an event alert, 11 a reminder alert, ...),
// with the account whose tone setting applies.
class PSTSound : public Object {
public:
    static std::shared_ptr<PSTSound> alertSoundWithToneAlertType(int64_t toneAlertType);
    int64_t toneAlertType = 0;
    std::optional<std::string> accountIdentifier;
};
using PSTSoundPtr = std::shared_ptr<PSTSound>;

// A button of the bulletin's alert: a title and the action it takes (none: it only closes).
class PSTButton : public Object {
public:
    static std::shared_ptr<PSTButton> buttonWithTitle(std::string title, PSTActionPtr action);
    std::string title;
    PSTActionPtr action;
};
using PSTButtonPtr = std::shared_ptr<PSTButton>;

// A value of a request's context: a property-list value, or a list of objects (actions) that a
// provider keeps there while it builds the request. Only the first reaches the bulletin's
// presentation and the call log.
class PSTContextValue {
public:
    using Objects = std::vector<ObjectPtr>;
    PSTContextValue() = default;
    PSTContextValue(plist::Value value) : v_(std::move(value)) {}  // NOLINT: implicit on purpose
    PSTContextValue(Objects objects) : v_(std::move(objects)) {}   // NOLINT
    bool isValue() const { return std::holds_alternative<plist::Value>(v_); }
    bool isObjects() const { return std::holds_alternative<Objects>(v_); }
    // The property-list value (the null value for a list of objects).
    const plist::Value& value() const;
    // The list of objects (empty for a property-list value).
    const Objects& objects() const;

private:
    std::variant<plist::Value, Objects> v_;
};

class PSTBulletinRequest;
using PSTBulletinRequestPtr = std::shared_ptr<PSTBulletinRequest>;

// The bulletin a provider hands to the server. Fields are set by the provider as it builds the
// request; the server reads them when the request is handed over.
class PSTBulletinRequest : public Object {
public:
    static PSTBulletinRequestPtr create() { return std::make_shared<PSTBulletinRequest>(); }
    // A new request with the same fields; actions, contents and other objects are shared.
    PSTBulletinRequestPtr copy() const;

    // Identity: the provider's section, the record (calendar item) the bulletin is about, and the
    // provider's own identifier of the bulletin (a new bulletin with the same one replaces it).
    std::string sectionID;
    std::string recordID;
    std::string publisherBulletinID;
    // The section's subsections the bulletin belongs to, and its subtype within the section.
    std::set<std::string> subsectionIDs;
    int64_t sectionSubtype = 0;

    // Texts.
    std::string title;
    std::string subtitle;
    std::string message;
    // The modal alert's own texts, and the banner's.
    PSTContentPtr modalAlertContent;
    PSTContentPtr ironelBannerContent;
    void setIronelBannerContent(PSTContentPtr content) { ironelBannerContent = std::move(content); }

    // Dates: the bulletin's date and end date in the time zone (a zone name; none, the device's),
    // how the date reads (dateFormatStyle), whether it is a whole day and whether it is an event's.
    std::optional<double> date;
    std::optional<double> endDate;
    std::optional<std::string> timeZone;
    bool dateIsAllDay = false;
    bool hasEventDate = false;
    int64_t dateFormatStyle = 0;
    // Where it sorts among recent bulletins, and when it was published.
    std::optional<double> recencyDate;
    std::optional<double> publicationDate;
    // When it leaves the server (the expire action then runs) and which other events take it off
    // (a bit set; 1: the device's unlock).
    std::optional<double> expirationDate;
    uint64_t expirationEvents = 0;

    // Actions: run when the bulletin expires, when it is opened, when the wearer acknowledges or
    // dismisses its alert.
    PSTActionPtr expireAction;
    PSTActionPtr defaultAction;
    PSTActionPtr acknowledgeAction;
    PSTActionPtr dismissAction;
    // The further actions of the alert, per layout (kPSTActionLayoutDefault, ...Compact).
    std::map<int64_t, std::vector<PSTActionPtr>> supplementaryActionsByLayout;
    void setSupplementaryActionsForLayout(std::vector<PSTActionPtr> actions, int64_t layout);
    std::vector<PSTActionPtr> supplementaryActionsForLayout(int64_t layout) const;
    // The default layout's.
    void setSupplementaryActions(std::vector<PSTActionPtr> actions) {
        setSupplementaryActionsForLayout(std::move(actions), kPSTActionLayoutDefault);
    }
    std::vector<PSTActionPtr> supplementaryActions() const { return supplementaryActionsForLayout(kPSTActionLayoutDefault); }
    std::vector<PSTButtonPtr> buttons;
    // Every action of the request (default, acknowledge, dismiss, expire, supplementary of every
    // layout, buttons'), each once, in that order.
    std::vector<PSTActionPtr> allActions() const;
    // The first of allActions() with that identifier; null when none has it.
    PSTActionPtr actionWithIdentifier(const std::string& identifier) const;

    // Sound, clearing and sync: whether the wearer may clear it, whether its dismissal is synced
    // with the paired device through its own identifier (usesExternalSync) or through dismissalID.
    PSTSoundPtr sound;
    bool clearable = true;
    bool usesExternalSync = false;
    std::string dismissalID;

    // Context for the bulletin's presentation and for the provider itself.
    std::map<std::string, PSTContextValue> context;
    void setContextValue(const std::string& key, PSTContextValue value);
    // Removes the key.
    void removeContextValue(const std::string& key) { context.erase(key); }
    // nullptr when the key is absent.
    const PSTContextValue* contextValue(const std::string& key) const;
    // The property-list value under the key; the null value when absent or a list of objects.
    plist::Value contextPropertyValue(const std::string& key) const;

    // Identifiers only (no texts: they may be personal).
    std::string description() const override;
};

// A set of bulletins in the order they were added; each request at most once.
using PSTBulletinSet = std::vector<PSTBulletinRequestPtr>;
// Adds the request unless the set holds that very object; false when it did.
bool PSTBulletinSetAdd(PSTBulletinSet& set, const PSTBulletinRequestPtr& request);

}  // namespace kestros::postrel::provider
