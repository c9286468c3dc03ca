#pragma once
// An output stream that only answers what it runs over.
#include <optional>
#include <string>

#include "kestros/net/StreamTask.h"

class FakeOutputStream : public kestros::net::OutputStream {
public:
    bool cellular = false;
    bool multipath = false;
    std::optional<std::string> name;
    uint32_t index = 0;

    void open() override {}
    long write(const uint8_t*, size_t length) override { return static_cast<long>(length); }
    bool hasSpaceAvailable() const override { return true; }
    std::optional<kestros::Error> error() const override { return std::nullopt; }
    void close() override {}
    bool isMultipath() const override { return multipath; }
    bool isCellular() const override { return cellular; }
    std::optional<std::string> interfaceName() const override { return name; }
    uint32_t interfaceIndex() const override { return index; }
    void setViabilityObserver(kestros::dispatch::QueuePtr, std::function<void(bool)>) override {}
};
