#include "SpokelTouch/Output/SPTSound.h"

#include "SpokelTouch/Output/SPTOutputWorkspaceAccess.h"
#include "kestros/accessibility/SRLog.h"
#include "kestros/accessibility/SRThread.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;

bool SPTSound::isSafeSoundPath(const std::string& soundPath) {
    if (soundPath.empty() || soundPath.front() == '/') return false;
    size_t start = 0;
    while (start <= soundPath.size()) {
        size_t end = soundPath.find('/', start);
        if (end == std::string::npos) end = soundPath.size();
        if (soundPath.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return soundPath.find('\0') == std::string::npos;
}

std::shared_ptr<SPTSound> SPTSound::initWithSoundPath(const std::string& soundPath) {
    if (soundPath.empty()) return nullptr;
    if (soundPath == kSPTKeyboardClickSound) {
        SR_LOG(ax::kSRLogSound, 0, "Sound could not be made: {} - {}", "no player for the key click", soundPath);
        return nullptr;
    }
    // The path comes from requests that other parts build, some from application data: it must
    // name a file of the bundle, never one elsewhere.
    if (!isSafeSoundPath(soundPath)) {
        SR_LOG(ax::kSRLogSound, 0, "Sound could not be made: {} - {}", "path outside the bundle", soundPath);
        return nullptr;
    }
    auto player = kestros::audio::AudioFilePlayer::createWithContentsOfURL(std::string(kSPTBundlePath) + "/" + soundPath);
    if (!player.ok()) {
        SR_LOG(ax::kSRLogSound, 0, "Sound could not be made: {} - {}", player.error().description(), soundPath);
        return nullptr;
    }
    auto sound = std::shared_ptr<SPTSound>(new SPTSound(soundPath, *player));
    std::weak_ptr<SPTSound> weak = sound;
    (*player)->setFinishedCallback([weak](bool successfully) {
        if (auto s = weak.lock()) s->audioPlayerDidFinishPlaying(successfully);
    });
    return sound;
}

SPTSound::SPTSound(std::string soundPath, kestros::audio::AudioFilePlayerPtr player)
    : soundPath_(std::move(soundPath)), player_(std::move(player)) {}

SPTSound::~SPTSound() { player_->setFinishedCallback(nullptr); }

void SPTSound::play() {
    isPlaying_ = true;
    if (!output_detail::workspaceSoundMuted() && !output_detail::workspaceSpokelIsIdle() && player_->play()) return;
    // Muted, idle or the file gone: the sound ends at once, so its closure still releases its key.
    finishedPlaying();
    isPlaying_ = false;
}

bool SPTSound::isPlaying() {
    if (!isPlaying_) return false;
    if (player_->isPlaying()) return true;
    finishedPlaying();
    isPlaying_ = false;
    return false;
}

void SPTSound::setVolume(float volume) { player_->setVolume(volume); }
float SPTSound::volume() const { return player_->volume(); }

void SPTSound::audioPlayerDidFinishPlaying(bool) {
    // The player calls after releasing its own lock, so the end of an earlier play can arrive after
    // isPlaying() already delivered it and the sound was played again under a new closure. The end
    // is judged on the sound thread, where plays start: while the player plays again it is not ours.
    auto self = shared_from_this();
    auto finish = [self] {
        if (self->player_->isPlaying()) return;
        self->isPlaying_ = false;
        self->finishedPlaying();
    };
    auto thread = soundThread();
    if (!thread || !thread->perform(finish)) finish();
}

void SPTSound::finishedPlaying() {
    std::function<void()> block;
    std::shared_ptr<SPTSoundDelegate> delegate;
    {
        std::lock_guard lock(completionBlockLock_);
        if (completion_.block && completion_.delivered->exchange(true)) return;
        block = completion_.block;
        delegate = delegate_.lock();
    }
    auto self = shared_from_this();
    auto thread = soundThread();
    auto send = [self, block = std::move(block), delegate = std::move(delegate)] {
        self->sendFinishPlayingNotifications(block, delegate);
    };
    if (!thread || !thread->perform(send)) {
        // No sound thread (a sound made outside the component): deliver where the end was seen.
        send();
    }
}

void SPTSound::sendFinishPlayingNotifications(std::function<void()> block, std::shared_ptr<SPTSoundDelegate> delegate) {
    if (block) {
        block();
    } else if (delegate) {
        delegate->soundDidFinishPlaying(shared_from_this(), true);
    }
}

void SPTSound::setCompletionBlock(std::function<void()> block) {
    bool hasOld;
    {
        std::lock_guard lock(completionBlockLock_);
        hasOld = static_cast<bool>(completion_.block);
    }
    // The earlier caller's closure still runs (and releases its audio-session key).
    if (hasOld) finishedPlaying();
    std::lock_guard lock(completionBlockLock_);
    completion_ = {};
    if (block) completion_ = {std::move(block), std::make_shared<std::atomic<bool>>(false)};
}

bool SPTSound::hasCompletionBlock() const {
    std::lock_guard lock(completionBlockLock_);
    return static_cast<bool>(completion_.block);
}

std::shared_ptr<SPTSoundDelegate> SPTSound::delegate() const {
    std::lock_guard lock(completionBlockLock_);
    return delegate_.lock();
}
void SPTSound::setDelegate(std::weak_ptr<SPTSoundDelegate> delegate) {
    std::lock_guard lock(completionBlockLock_);
    delegate_ = std::move(delegate);
}
std::shared_ptr<SPTOutputRequestRunner> SPTSound::owner() const {
    std::lock_guard lock(completionBlockLock_);
    return owner_.lock();
}
void SPTSound::setOwner(std::weak_ptr<SPTOutputRequestRunner> owner) {
    std::lock_guard lock(completionBlockLock_);
    owner_ = std::move(owner);
}
SPTOutputActionPtr SPTSound::action() const {
    std::lock_guard lock(completionBlockLock_);
    return action_;
}
void SPTSound::setAction(SPTOutputActionPtr action) {
    std::lock_guard lock(completionBlockLock_);
    action_ = std::move(action);
}
std::shared_ptr<ax::SRWorkerThread> SPTSound::soundThread() const {
    std::lock_guard lock(completionBlockLock_);
    return soundThread_.lock();
}
void SPTSound::setSoundThread(std::weak_ptr<ax::SRWorkerThread> thread) {
    std::lock_guard lock(completionBlockLock_);
    soundThread_ = std::move(thread);
}

}  // namespace spokeltouch
