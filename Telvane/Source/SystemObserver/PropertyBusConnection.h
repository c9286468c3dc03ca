#pragma once
// How the observers of platform state reach the daemon's property server, and the publishing
// half of a property they own.
#include <functional>
#include <string>
#include <utility>

#include "kestros/fku/RestModule.h"
#include "kestros/qpc/Api.h"

// A new in-process connection to the property server's listener; a QPC null object when the
// daemon has no server yet (a module then stays unconnected).
kestros::qpc::qpc_connection_t createPropertyBusConnection();

// Tests run their own server; an empty factory restores the daemon's.
void setPropertyBusConnectionFactory(std::function<kestros::qpc::qpc_connection_t()> factory);

// A value a component publishes at one path: unbound it only keeps the value; bound, every
// publish() sends it through the component's module. Touched only on the owner's queue.
template <class T>
class PublishedProperty {
public:
    using Encoder = std::function<kestros::qpc::qpc_object_t(const T&)>;

    explicit PublishedProperty(T initial) : value_(std::move(initial)) {}

    // Binding publishes the current value at once.
    void bind(kestros::fku::RestModule& module, std::string path, Encoder encode) {
        publish_ = [&module, path = std::move(path), encode = std::move(encode)](const T& v) {
            module.setProperty(path, encode(v));
        };
        publish_(value_);
    }
    bool isBound() const { return static_cast<bool>(publish_); }
    const T& get() const { return value_; }
    void set(T v) { value_ = std::move(v); }
    // Sends the current value when bound.
    void publish() {
        if (publish_) publish_(value_);
    }
    void unbind() { publish_ = nullptr; }

private:
    T value_;
    std::function<void(const T&)> publish_;
};
