#include "kestros/fku/RestResource.h"

#include <algorithm>
#include <optional>

#include "kestros/fku/AutoReply.h"

namespace kestros::fku {

namespace q = ::kestros::qpc;

namespace {

// The key of a value below a node: the remaining path without its leading "/".
std::optional<std::string> keyOf(const std::string& path) {
    auto split = rest::splitPath(path);
    if (!split || split->first.empty()) return std::nullopt;
    return path.substr(1);
}

bool isConnection(const qpc_connection_t& c) { return q::qpc_get_type(c) == q::QPC_TYPE_CONNECTION; }

bool sendNotifyOnQpc(const RestConnectionRecordPtr& record, const std::string& author, const std::string& path,
                     const qpc_object_t& value) {
    if (!record || !isConnection(record->connection)) return false;
    q::qpc_connection_send_message(record->connection, rest::createNotify(author, path, value));
    return true;
}

}  // namespace

void RestValueHolder::set(const qpc_object_t& value) {
    value_ = value ? value : q::qpc_null_create();
    hasValue_ = true;
    if (onValue_) onValue_(value_);
}

qpc_connection_t DictRestResourceContext::getRawAuthorConnection() {
    return q::qpc_dictionary_get_remote_connection(message_);
}

// ---- RestResource -------------------------------------------------------------------------------

bool RestResource::handleMessage(RestResourceContext& context, const std::string& path) {
    const std::string op = context.getRestOperation();
    if (op == rest::kGet) return handleRestMessage_GET(context, path);
    if (op == rest::kSet) return handleRestMessage_SET(context, path);
    if (op == rest::kPush) return handleRestMessage_PUSH(context, path);
    if (op == rest::kPop) return handleRestMessage_POP(context, path);
    if (op == rest::kNotify) return handleRestMessage_NOTIFY(context, path);
    return false;
}

bool RestResource::installSubResource(const std::string&, std::shared_ptr<RestResource>) { return false; }
void RestResource::connectionClosed(const qpc_connection_t&) {}
bool RestResource::handleRestMessage_GET(RestResourceContext&, const std::string&) { return false; }
bool RestResource::handleRestMessage_SET(RestResourceContext&, const std::string&) { return false; }
bool RestResource::handleRestMessage_PUSH(RestResourceContext&, const std::string&) { return false; }
bool RestResource::handleRestMessage_POP(RestResourceContext&, const std::string&) { return false; }
bool RestResource::handleRestMessage_NOTIFY(RestResourceContext&, const std::string&) { return false; }

// ---- TreeRestResource ---------------------------------------------------------------------------

bool TreeRestResource::handleMessage(RestResourceContext& context, const std::string& path) {
    auto split = rest::splitPath(path);
    if (!split) return false;
    if (split->first.empty()) return RestResource::handleMessage(context, path);
    auto it = children_.find(split->first);
    if (it == children_.end()) return false;
    // The child may be replaced while it handles the message.
    RestResourcePtr child = it->second;
    return child->handleMessage(context, split->second);
}

bool TreeRestResource::installSubResource(const std::string& path, std::shared_ptr<RestResource> resource) {
    auto split = rest::splitPath(path);
    if (!split || split->first.empty() || !resource) return false;
    if (split->second.empty()) {
        children_[split->first] = std::move(resource);
        return true;
    }
    auto it = children_.find(split->first);
    if (it == children_.end()) return false;
    return it->second->installSubResource(split->second, std::move(resource));
}

void TreeRestResource::connectionClosed(const qpc_connection_t& connection) {
    for (auto& [name, child] : children_) child->connectionClosed(connection);
}

RestResourcePtr TreeRestResource::child(const std::string& name) const {
    auto it = children_.find(name);
    return it == children_.end() ? nullptr : it->second;
}

// ---- PropertyRestResource -----------------------------------------------------------------------

bool PropertyRestResource::handleRestMessage_GET(RestResourceContext& context, const std::string& path) {
    auto key = keyOf(path);
    if (!key) return false;
    auto it = values_.find(*key);
    context.reply(retainsValues_ && it != values_.end() ? it->second : q::qpc_null_create());
    return true;
}

bool PropertyRestResource::handleRestMessage_SET(RestResourceContext& context, const std::string& path) {
    auto key = keyOf(path);
    if (!key) return false;
    qpc_object_t value = context.getRestValue();
    if (retainsValues_) {
        if (rest::isNullValue(value)) {
            values_.erase(*key);
        } else if (auto it = values_.find(*key); it != values_.end()) {
            it->second = value;
        } else {
            if (values_.size() >= kMaxKeys) return false;
            values_.emplace(*key, value);
        }
    }
    if (auto it = observers_.find(*key); it != observers_.end()) {
        const std::string author = context.getRestAuthor();
        const std::string fullPath = context.getRestPath();
        // A copy: sending may run code that changes the table.
        auto observers = it->second;
        for (const auto& record : observers) context.sendNotify(record, author, fullPath, value);
    }
    context.reply(value);
    return true;
}

bool PropertyRestResource::handleRestMessage_PUSH(RestResourceContext& context, const std::string& path) {
    auto key = keyOf(path);
    if (!key) return false;
    RestConnectionRecordPtr record = context.getAuthorConnectionInfo();
    if (!record) return false;
    auto it = observers_.find(*key);
    if (it == observers_.end()) {
        if (observers_.size() >= kMaxKeys) return false;
        it = observers_.emplace(*key, std::vector<RestConnectionRecordPtr>{}).first;
    }
    auto& list = it->second;
    if (std::find(list.begin(), list.end(), record) == list.end()) {
        if (list.size() >= kMaxObserversPerKey) return false;
        list.push_back(record);
    }
    // A new observer of a property starts from its current value.
    if (retainsValues_) {
        if (auto v = values_.find(*key); v != values_.end())
            context.sendNotify(record, context.getRestAuthor(), context.getRestPath(), v->second);
    }
    return true;
}

bool PropertyRestResource::handleRestMessage_POP(RestResourceContext& context, const std::string& path) {
    auto key = keyOf(path);
    if (!key) return false;
    RestConnectionRecordPtr record = context.getAuthorConnectionInfo();
    auto it = observers_.find(*key);
    if (!record || it == observers_.end()) return true;
    std::erase(it->second, record);
    if (it->second.empty()) observers_.erase(it);
    return true;
}

void PropertyRestResource::connectionClosed(const qpc_connection_t& connection) {
    for (auto it = observers_.begin(); it != observers_.end();) {
        std::erase_if(it->second, [&](const RestConnectionRecordPtr& r) { return r->connection == connection; });
        it = it->second.empty() ? observers_.erase(it) : std::next(it);
    }
}

size_t PropertyRestResource::observerCount(const std::string& key) const {
    auto it = observers_.find(key);
    return it == observers_.end() ? 0 : it->second.size();
}

// ---- ConnectionRestResource ---------------------------------------------------------------------

bool ConnectionRestResource::handleRestMessage_GET(RestResourceContext& context, const std::string& path) {
    if (!path.empty() && path != "/") return false;
    auto names = q::qpc_array_create();
    for (const auto& r : records_) q::qpc_array_append_value(names, q::qpc_string_create(r->name.c_str()));
    context.reply(names);
    return true;
}

bool ConnectionRestResource::handleRestMessage_SET(RestResourceContext& context, const std::string& path) {
    if (!path.empty() && path != "/") return false;
    qpc_connection_t connection = context.getRawAuthorConnection();
    if (!isConnection(connection)) return false;
    qpc_object_t value = context.getRestValue();
    const char* s = q::qpc_string_get_string_ptr(value);
    std::string name = s ? std::string(s, q::qpc_string_get_length(value)) : context.getRestAuthor();
    if (name.size() > rest::kMaxNameLength) return false;
    if (auto existing = lookupConnection(connection)) {
        existing->name = std::move(name);
    } else {
        if (records_.size() >= kMaxConnections) return false;
        records_.push_back(std::make_shared<RestConnectionRecord>(RestConnectionRecord{std::move(name), connection}));
    }
    context.reply(q::qpc_bool_create(true));
    return true;
}

void ConnectionRestResource::connectionClosed(const qpc_connection_t& connection) {
    std::erase_if(records_, [&](const RestConnectionRecordPtr& r) { return r->connection == connection; });
}

RestConnectionRecordPtr ConnectionRestResource::lookupConnection(const qpc_connection_t& connection) const {
    if (!connection) return nullptr;
    for (const auto& r : records_)
        if (r->connection == connection) return r;
    return nullptr;
}

// ---- RequestRestResource ------------------------------------------------------------------------

bool RequestRestResource::handleRestMessage_GET(RestResourceContext& context, const std::string& path) {
    return request(context, path);
}

bool RequestRestResource::handleRestMessage_SET(RestResourceContext& context, const std::string& path) {
    return request(context, path);
}

bool RequestRestResource::request(RestResourceContext& context, const std::string& path) {
    auto key = keyOf(path);
    if (!key) return false;
    auto it = servers_.find(*key);
    if (it == servers_.end()) {
        context.reply(q::qpc_null_create());
        return true;
    }
    // The requester's reply goes out when the module answers, or empty once the GET is given up
    // (the holder is released with its reply handler).
    auto pending = std::make_shared<qpc::auto_reply>(qpc::auto_reply::adopt(context.autoReplyValue()));
    auto holder = std::make_shared<RestValueHolder>();
    holder->setOnValue([pending](const qpc_object_t& value) {
        if (!rest::isNullValue(value)) pending->set(rest::kValueKey, value);
        pending->send();
    });
    if (!context.sendGet(it->second, context.getRestAuthor(), context.getRestPath(), context.getRestValue(), holder)) {
        pending->release();
        context.reply(q::qpc_null_create());
    }
    return true;
}

bool RequestRestResource::handleRestMessage_PUSH(RestResourceContext& context, const std::string& path) {
    auto key = keyOf(path);
    if (!key) return false;
    RestConnectionRecordPtr record = context.getAuthorConnectionInfo();
    if (!record) return false;
    if (!servers_.count(*key) && servers_.size() >= kMaxKeys) return false;
    // The latest module to offer a request serves it.
    servers_[*key] = record;
    return true;
}

bool RequestRestResource::handleRestMessage_POP(RestResourceContext& context, const std::string& path) {
    auto key = keyOf(path);
    if (!key) return false;
    auto it = servers_.find(*key);
    if (it != servers_.end() && it->second == context.getAuthorConnectionInfo()) servers_.erase(it);
    return true;
}

void RequestRestResource::connectionClosed(const qpc_connection_t& connection) {
    std::erase_if(servers_, [&](const auto& entry) { return entry.second->connection == connection; });
}

// ---- contexts -----------------------------------------------------------------------------------

QpcRestResourceContext::QpcRestResourceContext(qpc_object_t message, RestResourcePtr root,
                                               std::shared_ptr<ConnectionRestResource> connections,
                                               dispatch::QueuePtr replyQueue, int forwardBudget)
    : DictRestResourceContext(std::move(message)),
      root_(std::move(root)),
      connections_(std::move(connections)),
      replyQueue_(std::move(replyQueue)),
      budget_(forwardBudget) {}

RestConnectionRecordPtr QpcRestResourceContext::getAuthorConnectionInfo() {
    return connections_ ? connections_->lookupConnection(getRawAuthorConnection()) : nullptr;
}

bool QpcRestResourceContext::reply(const qpc_object_t& value) {
    qpc_object_t reply = rest::createReplyWithValue(message_, value);
    qpc_connection_t remote = q::qpc_dictionary_get_remote_connection(message_);
    if (q::qpc_get_type(reply) != q::QPC_TYPE_DICTIONARY || !isConnection(remote)) return false;
    q::qpc_connection_send_message(remote, reply);
    return true;
}

bool QpcRestResourceContext::sendNotify(const RestConnectionRecordPtr& record, const std::string& author,
                                        const std::string& path, const qpc_object_t& value) {
    return sendNotifyOnQpc(record, author, path, value);
}

bool QpcRestResourceContext::sendGet(const RestConnectionRecordPtr& record, const std::string& author,
                                     const std::string& path, const qpc_object_t& value,
                                     const RestValueHolderPtr& holder) {
    if (!record || !isConnection(record->connection)) return false;
    q::qpc_connection_send_message_with_reply(record->connection, rest::createRestMessage(rest::kGet, author, path, value),
                                              replyQueue_, [holder](qpc_object_t reply) {
                                                  // An error (the module went away) leaves the holder as it was.
                                                  if (holder && q::qpc_get_type(reply) == q::QPC_TYPE_DICTIONARY)
                                                      holder->set(rest::getReplyValue(reply));
                                              });
    return true;
}

bool QpcRestResourceContext::forward(const std::string& path) {
    if (budget_ <= 0 || !root_) return false;
    --budget_;
    return root_->handleMessage(*this, path);
}

MockRestResourceContext::MockRestResourceContext(qpc_object_t message, RestResourcePtr root, const StaticLogger* logger)
    : DictRestResourceContext(std::move(message)), root_(std::move(root)), logger_(logger) {}

bool MockRestResourceContext::reply(const qpc_object_t& value) {
    if (logger_ && logger_->enabled(10)) logger_->write(10, "Setting reply value: " + q::qpc_copy_description(value));
    result_ = value ? value : q::qpc_null_create();
    return true;
}

bool MockRestResourceContext::sendNotify(const RestConnectionRecordPtr& record, const std::string& author,
                                         const std::string& path, const qpc_object_t& value) {
    return sendNotifyOnQpc(record, author, path, value);
}

bool MockRestResourceContext::forward(const std::string& path) {
    if (!root_ || depth_ >= kMaxForwardDepth) return false;
    ++depth_;
    bool handled = root_->handleMessage(*this, path);
    --depth_;
    return handled;
}

namespace rest {

bool handleIncomingMessage(const RestResourcePtr& root, const std::shared_ptr<ConnectionRestResource>& connections,
                           const qpc_object_t& message, const dispatch::QueuePtr& replyQueue) {
    if (!root || !isRestMessage(message)) return false;
    QpcRestResourceContext context(message, root, connections, replyQueue);
    return root->handleMessage(context, getRestPath(message));
}

qpc_object_t handleInternalMessage(const RestResourcePtr& root, const std::string& operation, const std::string& path,
                                   const qpc_object_t& value, const StaticLogger* logger) {
    if (!root) return q::qpc_null_create();
    MockRestResourceContext context(createRestMessage(operation, kInternalAuthor, path, value), root, logger);
    root->handleMessage(context, path);
    return context.result();
}

}  // namespace rest

}  // namespace kestros::fku
