#pragma once

// The scene server's concrete transactions:
// - SceneUpdateTransaction creates or updates one scene and, unless told not to, waits for the
//   client to commit it (milestone "sceneUpdateDidCommit");
// - WaitForSceneDestructionTransaction completes once a scene is gone;
// - ApplicationUpdateScenesTransaction brings an application's scenes up: it launches the process
//   when there is none (with the execution context its provider answers), then runs one scene
//   update per requested scene; its milestone "synchronizedCommit" is satisfied once those
//   updates are committed (for a background launch: once the scene exists). A launch that fails
//   fails the transaction.
// Main queue.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/scene/ProcessManager.h"
#include "kestros/scene/SceneManager.h"
#include "kestros/scene/Transaction.h"

namespace kestros::scene {

inline constexpr const char* kSceneUpdateDidCommitMilestone = "sceneUpdateDidCommit";
inline constexpr const char* kSynchronizedCommitMilestone = "synchronizedCommit";

class SceneUpdateTransaction : public Transaction {
public:
    using ClientSettingsProvider = std::function<std::optional<SceneClientSettings>()>;
    SceneUpdateTransaction(std::string sceneIdentifier, std::string bundleIdentifier, int32_t pid, SceneSettings settings,
                           SceneTransitionContext context, ClientSettingsProvider clientSettings);
    void setWaitsForSceneCommit(bool waits) { waitsForCommit_ = waits; }
    bool waitsForSceneCommit() const { return waitsForCommit_; }
    const std::string& sceneIdentifier() const { return sceneIdentifier_; }
    const SceneSettings& settings() const { return settings_; }
    // Called with the scene just before its update is handed to the client.
    std::function<void(const ScenePtr&)> willCommit;
    std::string className() const override { return "SceneUpdateTransaction"; }

protected:
    void _begin() override;

private:
    std::string sceneIdentifier_, bundleIdentifier_;
    int32_t pid_;
    SceneSettings settings_;
    SceneTransitionContext context_;
    ClientSettingsProvider clientSettings_;
    bool waitsForCommit_ = true;
};

class WaitForSceneDestructionTransaction : public Transaction {
public:
    explicit WaitForSceneDestructionTransaction(ScenePtr scene);
    ~WaitForSceneDestructionTransaction() override;
    std::string className() const override { return "WaitForSceneDestructionTransaction"; }

protected:
    void _begin() override;

private:
    struct Watcher;
    ScenePtr scene_;
    std::shared_ptr<Watcher> watcher_;
};

class ApplicationUpdateScenesTransaction;

class ApplicationUpdateScenesObserver {
public:
    virtual ~ApplicationUpdateScenesObserver() = default;
    virtual void transactionWillCommitSceneUpdate(ApplicationUpdateScenesTransaction&, const ScenePtr&) {}
};

class ApplicationUpdateScenesTransaction : public Transaction {
public:
    using ExecutionContextProvider = std::function<ExecutionContext()>;
    ApplicationUpdateScenesTransaction(std::string bundleIdentifier, ExecutionContextProvider provider);

    void updateSceneWithIdentifier(std::string identifier, SceneSettings settings, SceneTransitionContext context,
                                   SceneUpdateTransaction::ClientSettingsProvider clientSettings);
    void addUpdateObserver(const std::shared_ptr<ApplicationUpdateScenesObserver>& observer);
    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    const ApplicationProcessPtr& process() const { return process_; }
    const std::string& launchError() const { return launchError_; }
    std::string className() const override { return "ApplicationUpdateScenesTransaction"; }

protected:
    void _begin() override;
    void _childTransactionDidComplete(Transaction& child) override;

private:
    struct Request {
        std::string identifier;
        SceneSettings settings;
        SceneTransitionContext context;
        SceneUpdateTransaction::ClientSettingsProvider clientSettings;
    };
    std::string bundleIdentifier_;
    ExecutionContextProvider provider_;
    std::vector<Request> requests_;
    std::vector<std::weak_ptr<ApplicationUpdateScenesObserver>> updateObservers_;
    ApplicationProcessPtr process_;
    std::string launchError_;
    size_t pendingUpdates_ = 0;
};

}  // namespace kestros::scene
