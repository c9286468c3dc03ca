/*
 * Keeps two small files under the root: the bundle identifier of the now-playing application and a
 * property list with its info and playback state. The setters write the file first and post a
 * notification only once that has worked, so a listener that reads on the notification finds the
 * new content. The getters never fail towards the caller: an absent, unreadable or malformed file
 * reads as no application or as an empty record, and the latter two are logged.
 */
#include "kestros/audio/NowPlaying.h"

#include <system_error>

#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::audio {

namespace {
constexpr size_t kMaxIdentifierBytes = 255;
}

// Compares explicit ASCII ranges, so the locale has no say and any byte outside ASCII is refused.
// An empty string is not an identifier.
bool isValidNowPlayingBundleIdentifier(std::string_view text) {
    if (text.empty() || text.size() > kMaxIdentifierBytes) return false;
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                  c == '_';
        if (!ok) return false;
    }
    return true;
}

std::optional<std::string> nowPlayingBundleIdentifierFromText(std::string_view text) {
    // Drops one newline, the one the setter adds. "a.b\n" gives a.b, while "a.b\n\n" still holds a
    // newline and is refused.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (!isValidNowPlayingBundleIdentifier(text)) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> nowPlayingApplicationBundleIdentifier() {
    auto path = root::path(kNowPlayingApplicationFile);
    std::error_code ec;
    // Having no file is the normal state when nothing is set, so it returns without a log line.
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    // One byte more than the longest identifier, to leave room for the newline: 255 + 1 = 256.
    auto text = root::readFile(path, kMaxIdentifierBytes + 1);
    if (!text) {
        log::message(log::kWarning, "now playing: cannot read {}: {}", path.string(), text.error().description());
        return std::nullopt;
    }
    auto id = nowPlayingBundleIdentifierFromText(*text);
    if (!id) log::message(log::kWarning, "now playing: {} holds no bundle identifier; read as none", path.string());
    return id;
}

Status setNowPlayingApplication(const std::optional<std::string>& bundleIdentifier) {
    auto path = root::path(kNowPlayingApplicationFile);
    if (bundleIdentifier) {
        // Checked before the disk is touched, so a bad identifier leaves the old file in place and
        // posts nothing.
        if (!isValidNowPlayingBundleIdentifier(*bundleIdentifier))
            return Error("kestros.audio.nowplaying", 1, "not a bundle identifier: \"" + *bundleIdentifier + "\"");
        if (auto s = root::createDirectories(path.parent_path()); !s) return s;
        if (auto s = root::writeFileAtomically(path, *bundleIdentifier + "\n"); !s) return s;
    } else {
        std::error_code ec;
        // Removing a file that does not exist sets no error, so clearing twice succeeds both
        // times.
        std::filesystem::remove(path, ec);
        if (ec) return Error::posix(ec.value(), "cannot clear the now-playing application");
    }
    notify::notify_post(kNowPlayingApplicationChangedNotification);
    return {};
}

NowPlayingInfo nowPlayingInfo() {
    // The answer for every failure below. The two fields are also filled separately, so a record
    // that lacks one keeps its default.
    NowPlayingInfo out{plist::Value::dictionary({}), 0};
    auto path = root::path(kNowPlayingInfoFile);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return out;
    auto bytes = root::readFile(path);
    if (!bytes) {
        log::message(log::kWarning, "now playing: cannot read {}: {}", path.string(), bytes.error().description());
        return out;
    }
    auto v = plist::decode(std::string_view(*bytes));
    if (!v || !v->isDictionary()) {
        log::message(log::kWarning, "now playing: {} holds no now-playing record; read as nothing playing", path.string());
        return out;
    }
    if (auto info = v->getDictionary("info")) out.info = std::move(*info);
    if (auto state = v->getInt("playbackState")) out.playbackState = *state;
    return out;
}

Status setNowPlayingInfo(const plist::Value& info, int64_t playbackState) {
    auto path = root::path(kNowPlayingInfoFile);
    // Encoded before anything is written, so a value that cannot be encoded leaves the previous
    // record intact.
    auto bytes = plist::encodeBinary(
        plist::Value::dictionary({{"info", info}, {"playbackState", plist::Value::integer(playbackState)}}));
    if (!bytes) return bytes.error();
    if (auto s = root::createDirectories(path.parent_path()); !s) return s;
    // The length is passed explicitly because a binary property list may contain zero bytes.
    if (auto s = root::writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        !s)
        return s;
    notify::notify_post(kNowPlayingApplicationChangedNotification);
    return {};
}

}  // namespace kestros::audio
