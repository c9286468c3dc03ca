#pragma once

// The workspace of an application process: how the system application hands a running process
// actions that are not part of a scene update (a remote or local notification to handle while it
// is in front). The system application serves kProcessWorkspaceServiceName; a process connects
// and checks in with {"request": "checkIn"}. The service knows the process by the pid the kernel
// reports for its connection, never by what it sends, and takes a check-in only from a process
// that the process manager launched. Actions go to the process as
//   {"message": "actions", "actions": [{"type": "remoteNotification"|"localNotification"|...,
//                                       "info": <the action's information>}...]}
// Actions for a process that has not checked in yet wait (at most kMaxPendingActions; older ones
// are dropped with a log line) and go out when it does; they are dropped when it exits. An action
// that wants an answer goes alone in a message that wants a reply; the process replies {} when it
// carried the action out, else {"error": <non-zero code>, "errorDescription": <text>}. Each such
// action is answered exactly once: by the reply, or with kSceneActionErrorNoResponse when it is
// dropped, or the process or its connection goes first. A simulated process (unit tests) only
// keeps what it was sent; the test answers through SceneAction::respond. Main queue.

#include <memory>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/scene/ProcessManager.h"
#include "kestros/scene/SystemService.h"

namespace kestros::qpc {
class Object;
}

namespace kestros::scene {

inline constexpr const char* kProcessWorkspaceServiceName = "com.quillon.kestros.scene.workspace";
inline constexpr size_t kMaxPendingActions = 16;

// The name an action travels under ("other" for kinds without one of their own).
const char* sceneActionTypeName(SceneAction::Kind kind);

// What a process's reply says of the action it answers: no error when it was carried out; the
// process's refusal (kSceneActionErrorFailed, with its code under "ClientErrorCode"); or, for a
// transport error or a reply that cannot be read, kSceneActionErrorNoResponse.
std::optional<Error> sceneActionResponseFromReply(const std::shared_ptr<qpc::Object>& reply);

class ProcessWorkspace {
public:
    // The workspace of a process; none for none.
    static std::shared_ptr<ProcessWorkspace> forProcess(const ApplicationProcessPtr& process);

    // Serves the check-ins (the system application does at start-up); an error when the name
    // cannot be served.
    static Status startService();
    static void stopService();
    static bool isServing();

    // False when the process has ended (nothing is sent).
    bool sendActions(const std::vector<SceneActionPtr>& actions);
    // Every action sent through this workspace, oldest first.
    const std::vector<SceneActionPtr>& sentActions() const { return sent_; }
    bool isCheckedIn() const;
    int32_t pid() const { return pid_; }

private:
    friend struct ProcessWorkspaceAccess;
    explicit ProcessWorkspace(std::weak_ptr<ApplicationProcess> process, int32_t pid) : process_(std::move(process)), pid_(pid) {}
    std::weak_ptr<ApplicationProcess> process_;
    int32_t pid_;
    std::vector<SceneActionPtr> sent_;
};
using ProcessWorkspacePtr = std::shared_ptr<ProcessWorkspace>;

}  // namespace kestros::scene
