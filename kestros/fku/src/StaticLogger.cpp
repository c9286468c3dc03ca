#include "kestros/fku/StaticLogger.h"

#include <cstdio>

#include "kestros/fku/LogServer.h"
#include "kestros/log/Log.h"
#include "kestros/time/Clock.h"

namespace kestros::fku {

namespace {
// Loggers without a server share one cell at the initial default level.
std::shared_ptr<detail::DomainLevel> serverlessLevel() {
    static auto cell = std::make_shared<detail::DomainLevel>(LogServer::kInitialDefaultLevel);
    return cell;
}
}  // namespace

StaticLogger::StaticLogger(std::string domain, std::shared_ptr<LogServer> server)
    : StaticLogger(domain, domain, std::move(server)) {}

StaticLogger::StaticLogger(std::string name, std::string domain, std::shared_ptr<LogServer> server)
    : name_(std::move(name)), domain_(std::move(domain)), server_(std::move(server)) {
    level_ = server_ ? server_->domainLevel_(domain_) : serverlessLevel();
}

void StaticLogger::setLevel(LogLevel l) const {
    if (server_) server_->setDomainLevel(domain_, l);
}

StaticLogger StaticLogger::withSubDomain(const std::string& sub) const {
    if (sub.empty()) return *this;
    StaticLogger s(name_, domain_ + "." + sub, server_);
    s.tag_ = tag_;
    return s;
}

void StaticLogger::write(LogLevel l, std::string text, std::vector<std::string> metadata) const {
    clampLogText(text);
    if (!server_) {
        log::write(systemLogPriority(l), name_ + ": " + text);
        return;
    }
    auto m = std::make_shared<LogMessage>();
    m->wallNanoseconds = time::wallNanoseconds();
    m->monotonicNanoseconds = time::monotonicNanoseconds();
    m->level = l;
    m->domain = domain_;
    m->name = name_;
    m->tag = tag_;
    m->text = std::move(text);
    m->metadata = std::move(metadata);
    server_->submit(std::move(m));
}

void StaticLogger::logf(LogLevel l, const char* format, ...) const {
    if (!enabled(l)) return;
    va_list ap;
    va_start(ap, format);
    vlogf(l, format, ap);
    va_end(ap);
}

void StaticLogger::vlogf(LogLevel l, const char* format, va_list args) const {
    if (!enabled(l)) return;
    char small[512];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
        write(l, std::string(small, static_cast<size_t>(n)));
        return;
    }
    // Longer texts are cut at the message limit anyway; never allocate more than that. One byte
    // more lets write() find the character boundary.
    size_t len = std::min<size_t>(static_cast<size_t>(n), kMaxLogTextBytes + 1);
    std::string big(len + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, args);
    big.resize(len);
    write(l, std::move(big));
}

LogMessageBuffer::LogMessageBuffer(const StaticLogger* logger, LogLevel level) : logger_(logger), level_(level) {}

LogMessageBuffer::LogMessageBuffer(LogMessageBuffer&& other) noexcept
    : logger_(other.logger_), level_(other.level_), out_(std::move(other.out_)), metadata_(std::move(other.metadata_)) {
    other.logger_ = nullptr;
}

LogMessageBuffer::~LogMessageBuffer() {
    if (logger_) logger_->write(level_, out_.str(), std::move(metadata_));
}

void LogMessageBuffer::addMetadata(std::string item) {
    if (logger_) metadata_.push_back(std::move(item));
}

}  // namespace kestros::fku
