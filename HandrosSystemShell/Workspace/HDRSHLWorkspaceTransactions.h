/*
 * Builds the workspace's switches from one base class and a few virtual hooks: what departs, what
 * enters and how the entering side is cleaned up. HDRSHLContextSwitchTransaction gives the hooks
 * neutral defaults and holds the caller's result block. The application branch overrides them to
 * bring an application in, the shell branch to bring in the shell's interface; suspension and exit
 * reuse the shell branch and change what departs. An activation also keeps its update-scenes
 * transaction as a member, so that its holder can reach it.
 */
#pragma once

// The workspace's context switches: the applications in front depart (their scenes go to the
// background at the end) and something enters: an application (activation, relaunch) or the
// shell's own interface (shell activation, suspension, clean-up after an exit). Each reports one
// result code to its caller: 0 success, 1 failure, or a specific open-application code.
// Also the application update-scenes transaction every activation runs.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLSceneManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLTransaction.h"
#include "kestros/scene/SceneTransactions.h"
#include "kestros/scene/SystemService.h"

using HDRSHLResultBlock = std::function<void(int64_t errorCode)>;
using HDRSHLActionSet = std::vector<kestros::scene::SceneActionPtr>;

// The application and the actions are given at construction and have no setters, so a different
// application or set of actions needs a new transaction.
class HDRSHLApplicationUpdateScenesTransaction : public kestros::scene::ApplicationUpdateScenesTransaction {
public:
    static std::shared_ptr<HDRSHLApplicationUpdateScenesTransaction> create(const HDRSHLApplicationPtr& application,
                                                                            const HDRSHLActionSet& actions);
    HDRSHLApplicationUpdateScenesTransaction(const HDRSHLApplicationPtr& application, const HDRSHLActionSet& actions);
    const HDRSHLApplicationPtr& application() const { return application_; }
    bool activateSuspended() const { return activateSuspended_; }
    const std::string& sceneIdentifier() const { return sceneIdentifier_; }
    const HDRSHLActionSet& actions() const { return actions_; }
    std::string className() const override { return "HDRSHLApplicationUpdateScenesTransaction"; }
    // Static, with the suspended flag passed in, so settings can be computed for an application
    // without a transaction at hand.
    static kestros::scene::SceneSettings _mainSceneSettingsForApplication(const HDRSHLApplication& app, bool suspended);

protected:
    void _willAddChildTransaction(kestros::scene::Transaction& child) override;
    std::map<std::string, std::string> _customizedDescriptionProperties() const override;

private:
    HDRSHLApplicationPtr application_;
    bool activateSuspended_ = false;
    std::string sceneIdentifier_;
    HDRSHLActionSet actions_;
};

// On its own this class lets every application depart and brings nothing in; a subclass gets its
// behaviour by overriding the hooks, not by replacing the result handling.
class HDRSHLContextSwitchTransaction : public HDRSHLWorkspaceTransaction {
public:
    explicit HDRSHLContextSwitchTransaction(HDRSHLResultBlock resultBlock = nullptr);
    ~HDRSHLContextSwitchTransaction() override;
    std::string className() const override { return "HDRSHLContextSwitchTransaction"; }
    bool shouldInterruptCurrentTransaction() const { return shouldInterrupt_; }
    void setShouldInterruptCurrentTransaction(bool v) { shouldInterrupt_ = v; }
    // No value and an empty list are different states: the first means that no departing scenes
    // were recorded, the second that a record exists and holds none.
    const std::optional<std::vector<kestros::scene::ScenePtr>>& fromApplicationScenes() const { return fromScenes_; }

    void _fireAndClearResultBlockIfNecessaryForSuccess() { _fireAndClearResultBlockIfNecessaryForErrorCode(0); }
    void _fireAndClearResultBlockIfNecessaryForFailure() { _fireAndClearResultBlockIfNecessaryForErrorCode(1); }
    // The success and failure helpers both come through here with 0 and 1; a more specific
    // open-application code is passed directly.
    void _fireAndClearResultBlockIfNecessaryForErrorCode(int64_t code);

protected:
    void _begin() override;
    void _didComplete() override;
    void _didInterruptWithReason(const std::string& reason) override;
    virtual void _captureDepartingContext();
    // The default accepts any bundle identifier. HDRSHLSuspendAppTransaction narrows this to its
    // one application, so a change of the default reaches the shell activation but not the
    // suspension.
    virtual bool _isDepartingContext(const std::string& bundleIdentifier) { return true; }
    virtual void _activateEnteringScenes() {}
    virtual void _cleanupEnteringScenes() {}
    bool _departingContextContainsScene(const kestros::scene::Scene* scene) const;

    std::optional<std::vector<kestros::scene::ScenePtr>> fromScenes_;
    bool captureNothing_ = false;
    // The context-switch begin ran (an activation whose record check failed skips it).
    bool began_ = false;

private:
    // May be empty, since the constructor defaults it to nullptr. Calling an empty std::function
    // throws std::bad_function_call, so it has to be tested before a call.
    HDRSHLResultBlock resultBlock_;
    HDRSHLSceneBackgroundedStatusAssertionPtr backgroundedAssertion_;
    bool shouldInterrupt_ = false;
};

// Adds to the plain switch an application to enter, the suspended flag, a reason and a power
// assertion. Both the full activation and the relaunch derive from it.
class HDRSHLBasicActivateAppTransaction : public HDRSHLContextSwitchTransaction {
public:
    HDRSHLBasicActivateAppTransaction(const HDRSHLApplicationPtr& application, HDRSHLResultBlock resultBlock);
    ~HDRSHLBasicActivateAppTransaction() override;
    // Activation setting 42 holds the time the user started the launch; a named test's launch is traced once.
    static void markUserLaunchInitiationTime(HDRSHLApplication& application);
    const std::string& powerAssertionName() const { return powerAssertionName_; }
    std::string className() const override { return "HDRSHLBasicActivateAppTransaction"; }
    bool activatingSuspended() const { return activatingSuspended_; }
    void setActivatingSuspended(bool v) { activatingSuspended_ = v; }
    const HDRSHLApplicationPtr& activatingApplication() const { return application_; }
    // Replaces application_ only. The bundleIdentifier_ kept by HDRSHLActivateAppTransaction is a
    // separate member that this setter does not touch.
    void setActivatingApplication(HDRSHLApplicationPtr a) { application_ = std::move(a); }
    uint32_t reason() const { return reason_; }
    void setReason(uint32_t r) { reason_ = r; }
    bool shouldWatchdog(std::string* reason) override;
    virtual std::string debugDescriptionText() const;
    void _sceneWillCommit(const kestros::scene::ScenePtr& scene);

protected:
    void _willBegin() override;
    void _didComplete() override;
    bool _isDepartingContext(const std::string& bundleIdentifier) override;
    // _activateApplication is not virtual, so a subclass changes what enters by overriding this
    // hook; redefining _activateApplication in the subclass would have no effect on this call.
    void _activateEnteringScenes() override { _activateApplication(); }
    void _cleanupEnteringScenes() override;
    void _childTransactionDidComplete(kestros::scene::Transaction& child) override;
    void _activateApplication();
    virtual void _departingContextDidNotChange();

    HDRSHLApplicationPtr application_;
    bool activatingSuspended_ = false;
    uint32_t reason_ = 0;
    void _relinquishPowerAssertion();
    std::string powerAssertionName_;
    // Optional rather than a bare number, so that an ID of 0 can still be told from holding no
    // assertion.
    std::optional<uint32_t> powerAssertionID_;
    // Observers of child transactions live as long as this one.
    std::vector<std::shared_ptr<void>> observers_;
};

// Extends the basic activation with actions, a URL, blocks and the launch check. Callers of
// create() must be ready for a null result, and must not then report a code of their own, because
// the refusal has already done so.
class HDRSHLActivateAppTransaction : public HDRSHLBasicActivateAppTransaction {
public:
    // The transaction for the application (the setup variant for the setup application), or
    // none when the launch check refuses it (its code has then been reported).
    static std::shared_ptr<HDRSHLActivateAppTransaction> create(const HDRSHLApplicationPtr& application,
                                                                HDRSHLActionSet actions = {},
                                                                HDRSHLResultBlock resultBlock = nullptr);
    // Constructing directly gives an object whose launchChecked_ is still false; create() is the
    // way in that can refuse the launch.
    HDRSHLActivateAppTransaction(const HDRSHLApplicationPtr& application, HDRSHLActionSet actions, HDRSHLResultBlock resultBlock);
    std::string className() const override { return "HDRSHLActivateAppTransaction"; }
    // Blocks are kept in a vector, so several can be registered on one activation; each takes the
    // application as its argument.
    void peformBlockAfterSceneUpdate(std::function<void(const HDRSHLApplicationPtr&)> block);
    // No value means no URL, which differs from an empty one. WLXUIWorkspaceHelper reads it to
    // choose the navigation: a URL that starts with "test:" turns the animation off.
    const std::optional<std::string>& url() const { return url_; }
    void setUrl(std::optional<std::string> u) { url_ = std::move(u); }
    const HDRSHLActionSet& actions() const { return actions_; }
    // Null until an update transaction has been assigned to update_, so check it before use.
    const std::shared_ptr<HDRSHLApplicationUpdateScenesTransaction>& updateTransaction() const { return update_; }
    std::string debugDescriptionText() const override;

protected:
    void _begin() override;
    void _activateEnteringScenes() override;
    void _cleanupEnteringScenes() override;
    void _departingContextDidNotChange() override;
    std::map<std::string, std::string> _customizedDescriptionProperties() const override;
    bool _checkApplicationFlags();
    // The workspace's launch check; a refusal clears the settings and reports the check's code.
    bool _checkLaunch();
    // Static and handed the shared pointer, so it works on a finished object. Inside the
    // constructor, shared ownership does not exist yet and virtual calls would not reach the
    // override in HDRSHLActivateGuidelTransaction.
    static bool prepare_(const std::shared_ptr<HDRSHLActivateAppTransaction>& t);

    std::vector<std::function<void(const HDRSHLApplicationPtr&)>> blocks_;
    std::string bundleIdentifier_;
    HDRSHLActionSet actions_;
    std::optional<std::string> url_;
    std::shared_ptr<HDRSHLApplicationUpdateScenesTransaction> update_;
    bool launchChecked_ = false;
};

// Differs from its parent only in the clean-up and the class name; the inherited constructors take
// the same arguments.
class HDRSHLActivateGuidelTransaction : public HDRSHLActivateAppTransaction {
public:
    using HDRSHLActivateAppTransaction::HDRSHLActivateAppTransaction;
    std::string className() const override { return "HDRSHLActivateGuidelTransaction"; }

protected:
    void _cleanupEnteringScenes() override;
};

// Names no application and leaves _isDepartingContext at its default, so any application in front
// counts as departing.
class HDRSHLActivateShellTransaction : public HDRSHLContextSwitchTransaction {
public:
    using HDRSHLContextSwitchTransaction::HDRSHLContextSwitchTransaction;
    std::string className() const override { return "HDRSHLActivateShellTransaction"; }

protected:
    void _activateEnteringScenes() override;
};

// Enters the shell's interface just as its parent does, but limits the departing side to one
// application.
class HDRSHLSuspendAppTransaction : public HDRSHLActivateShellTransaction {
public:
    HDRSHLSuspendAppTransaction(HDRSHLApplicationPtr application, HDRSHLResultBlock resultBlock)
        : HDRSHLActivateShellTransaction(std::move(resultBlock)), application_(std::move(application)) {}
    std::string className() const override { return "HDRSHLSuspendAppTransaction"; }
    const HDRSHLApplicationPtr& suspendingApplication() const { return application_; }

protected:
    // With an application "a.b", "a.b" departs and "a.c" does not. With a null application the
    // left side is false, so nothing departs and the pointer is never dereferenced.
    bool _isDepartingContext(const std::string& bundleIdentifier) override {
        return application_ && bundleIdentifier == application_->bundleIdentifier();
    }

private:
    HDRSHLApplicationPtr application_;
};

// Keeps both the application and its ended process, because the process can no longer be looked up
// by the time the transaction describes itself.
class HDRSHLAppExitedTransaction : public HDRSHLActivateShellTransaction {
public:
    HDRSHLAppExitedTransaction(HDRSHLApplicationPtr application, HDRSHLResultBlock resultBlock)
        : HDRSHLActivateShellTransaction(std::move(resultBlock)), application_(std::move(application)) {}
    std::string className() const override { return "HDRSHLAppExitedTransaction"; }
    const HDRSHLApplicationPtr& exitingApplication() const { return application_; }
    void setExitingApplication(HDRSHLApplicationPtr a) { application_ = std::move(a); }
    // The process that exited (the process manager forgets it at the exit); its exit context names
    // the reasons in the description.
    void setExitedProcess(kestros::scene::ApplicationProcessPtr p) { exitedProcess_ = std::move(p); }

protected:
    // Deliberately empty: the application has already exited, so this hook records no departing
    // scenes and leaves fromScenes_ without a value.
    void _captureDepartingContext() override {}
    void _activateEnteringScenes() override;
    std::map<std::string, std::string> _customizedDescriptionProperties() const override;

private:
    HDRSHLApplicationPtr application_;
    kestros::scene::ApplicationProcessPtr exitedProcess_;
};

// Derives from the basic activation, not from HDRSHLActivateAppTransaction, so it has no actions,
// URL, blocks or launch check of its own.
class HDRSHLRelaunchTransaction : public HDRSHLBasicActivateAppTransaction {
public:
    static std::shared_ptr<HDRSHLRelaunchTransaction> create(const HDRSHLApplicationPtr& application,
                                                             HDRSHLResultBlock resultBlock = nullptr);
    HDRSHLRelaunchTransaction(const HDRSHLApplicationPtr& application, HDRSHLResultBlock resultBlock);
    std::string className() const override { return "HDRSHLRelaunchTransaction"; }
    bool relaunchSuspended() const { return relaunchSuspended_; }
    std::string debugDescriptionText() const override;

protected:
    // Replaces the base hook that forwards to _activateApplication, so a relaunch does not get
    // that call automatically.
    void _activateEnteringScenes() override;
    void _relaunchApplication();

    // Separate from the inherited activatingSuspended_, which has a public setter; this one can
    // only be read from outside.
    bool relaunchSuspended_ = false;
    bool keepWorkspaceSuspended_ = false;
};

// Changes nothing but the class name, so a change to HDRSHLRelaunchTransaction applies here too.
class HDRSHLRelaunchGuidelTransaction : public HDRSHLRelaunchTransaction {
public:
    using HDRSHLRelaunchTransaction::HDRSHLRelaunchTransaction;
    std::string className() const override { return "HDRSHLRelaunchGuidelTransaction"; }
};
