#include "kestros/fku/LogServer.h"

#include <limits>

#include "kestros/log/Log.h"

namespace kestros::fku {

namespace {
LogLevel clampLevel(int64_t v) {
    if (v < 0) return 0;
    if (v > std::numeric_limits<LogLevel>::max()) return std::numeric_limits<LogLevel>::max();
    return static_cast<LogLevel>(v);
}

std::optional<int64_t> integerValue(const qpc::ObjectPtr& o) {
    if (!o) return std::nullopt;
    if (o->is(qpc::Type::Int64)) return o->int64Value();
    if (o->is(qpc::Type::UInt64)) {
        uint64_t u = o->uint64Value();
        return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                               : static_cast<int64_t>(u);
    }
    return std::nullopt;
}
}  // namespace

LogServer::LogServer(std::string name, std::shared_ptr<MemoryBufferedLogWriter> memoryWriter)
    : SharedSynchronizable<LogServer>("LogServer." + name),
      name_(std::move(name)),
      memoryWriter_(std::move(memoryWriter)),
      overflowCell_(std::make_shared<detail::DomainLevel>(kInitialDefaultLevel)) {
    if (memoryWriter_) writers_.push_back(memoryWriter_);
}

LogServer::~LogServer() = default;

void LogServer::addWriter(LogWriterPtr writer) {
    if (!writer) return;
    bool startNow;
    {
        std::lock_guard l(m_);
        writers_.push_back(writer);
        startNow = started_;
    }
    if (startNow) getQueue()->async([writer] { writer->start(); });
}

void LogServer::start() {
    std::vector<LogWriterPtr> writers;
    {
        std::lock_guard l(m_);
        if (started_) return;
        started_ = true;
        writers = writers_;
    }
    getQueue()->async([writers] {
        for (const auto& w : writers) w->start();
    });
}

bool LogServer::isStarted() const {
    std::lock_guard l(m_);
    return started_;
}

std::vector<LogWriterPtr> LogServer::writersCopy() const {
    std::lock_guard l(m_);
    return writers_;
}

void LogServer::submit(LogMessagePtr message) {
    if (!message) return;
    // The block carries the writers, not the server, so that it is safe whoever releases the
    // server.
    getQueue()->async([writers = writersCopy(), message = std::move(message)] {
        for (const auto& w : writers) w->write(message);
    });
}

dispatch::Group LogServer::flush() {
    dispatch::Group group;
    group.enter();
    getQueue()->async([writers = writersCopy(), group]() mutable {
        for (const auto& w : writers) w->flush(group);
        group.leave();
    });
    return group;
}

std::shared_ptr<detail::DomainLevel> LogServer::domainLevel_(const std::string& domain) {
    std::lock_guard l(m_);
    auto it = domains_.find(domain);
    if (it != domains_.end()) return it->second.cell;
    if (domains_.size() >= kMaxDomains) return overflowCell_;
    auto cell = std::make_shared<detail::DomainLevel>(defaultLevel_);
    domains_.emplace(domain, Domain{cell, false});
    return cell;
}

void LogServer::applyDomainLevelLocked(const std::string& domain, LogLevel l) {
    auto it = domains_.find(domain);
    if (it == domains_.end()) {
        if (l == level::kDefault) return;
        if (domains_.size() >= kMaxDomains) return;
        it = domains_.emplace(domain, Domain{std::make_shared<detail::DomainLevel>(defaultLevel_), false}).first;
    }
    Domain& d = it->second;
    d.explicitLevel = l != level::kDefault;
    d.cell->level.store(d.explicitLevel ? l : defaultLevel_, std::memory_order_relaxed);
}

LogLevel LogServer::getDefaultLevel() const {
    std::lock_guard l(m_);
    return defaultLevel_;
}

void LogServer::setDefaultLevel(LogLevel lvl) {
    std::lock_guard l(m_);
    defaultLevel_ = lvl == level::kDefault ? kInitialDefaultLevel : lvl;
    for (auto& [name, d] : domains_)
        if (!d.explicitLevel) d.cell->level.store(defaultLevel_, std::memory_order_relaxed);
    overflowCell_->level.store(defaultLevel_, std::memory_order_relaxed);
}

LogLevel LogServer::getDomainLevel(const std::string& domain) const {
    std::lock_guard l(m_);
    auto it = domains_.find(domain);
    return it == domains_.end() ? defaultLevel_ : it->second.cell->level.load(std::memory_order_relaxed);
}

void LogServer::setDomainLevel(const std::string& domain, LogLevel lvl) {
    std::lock_guard l(m_);
    applyDomainLevelLocked(domain, lvl);
}

void LogServer::updateConfig(const qpc::ObjectPtr& config) {
    if (!config || !config->is(qpc::Type::Dictionary)) return;
    if (auto d = integerValue(config->get(kDefaultLogLevelKey))) setDefaultLevel(clampLevel(*d));
    auto levels = config->getOfType(kDomainLogLevelsKey, qpc::Type::Dictionary);
    if (!levels) return;
    std::lock_guard l(m_);
    for (const auto& [domain, value] : levels->entries()) {
        if (auto v = integerValue(value)) applyDomainLevelLocked(domain, clampLevel(*v));
    }
}

void LogServer::registerTrackedLogger(const std::string& domain, std::weak_ptr<TrackedLogger> logger) {
    std::lock_guard l(m_);
    // Drop the records of loggers that are gone, so the list stays as long as the live set.
    std::erase_if(tracked_, [](const auto& e) { return e.second.expired(); });
    tracked_.emplace_back(domain, std::move(logger));
}

void LogServer::fillLoggerSimpleConfig_sync(qpc::Object& config) const {
    auto levels = qpc::Object::dictionary();
    std::lock_guard l(m_);
    for (const auto& [name, d] : domains_)
        if (d.explicitLevel) levels->set(name, qpc::Object::int64(d.cell->level.load(std::memory_order_relaxed)));
    config.set(kDomainLogLevelsKey, levels);
    config.set(kDefaultLogLevelKey, qpc::Object::int64(defaultLevel_));
}

void LogServer::fillLoggerFullConfig_sync(qpc::Object& config) const {
    fillLoggerSimpleConfig_sync(config);
    auto tracked = qpc::Object::array();
    std::lock_guard l(m_);
    for (const auto& [domain, w] : tracked_) {
        auto t = w.lock();
        if (!t) continue;
        auto e = qpc::Object::dictionary();
        e->set("kName", qpc::Object::string(t->getTrackedLoggerName()));
        e->set("kDomain", qpc::Object::string(domain));
        tracked->append(e);
    }
    config.set("kTrackedLoggers", tracked);
}

void LogServer::fillLogWriterSimpleConfig_sync(qpc::Object&) const {}

void LogServer::fillLogWriterFullConfig_sync(qpc::Object& config) const {
    auto writers = qpc::Object::array();
    for (const auto& w : writersCopy()) writers->append(w->getFullConfig());
    config.set("kWriters", writers);
}

qpc::ObjectPtr LogServer::getSimpleConfig() const {
    auto config = qpc::Object::dictionary();
    fillLoggerSimpleConfig_sync(*config);
    fillLogWriterSimpleConfig_sync(*config);
    return config;
}

qpc::ObjectPtr LogServer::getConfig() const {
    auto config = qpc::Object::dictionary();
    config->set("kServerName", qpc::Object::string(name_));
    config->set("kStarted", qpc::Object::boolean(isStarted()));
    fillLoggerFullConfig_sync(*config);
    // Writers answer on the server queue, where their other hooks run.
    execute_sync([&] { fillLogWriterFullConfig_sync(*config); });
    return config;
}

}  // namespace kestros::fku
