#pragma once

// Groups of work: count what is outstanding, learn when it is all done.

#include <memory>

#include "kestros/dispatch/Queue.h"

namespace kestros::dispatch {

// A handle: copies share one group.
class Group {
public:
    struct State;

    // Holds the group entered for as long as it lives; a copy enters once more.
    class Token {
    public:
        Token(const Token& other);
        Token(Token&& other) noexcept;
        Token& operator=(const Token& other);
        Token& operator=(Token&& other) noexcept;
        ~Token();

    private:
        friend class Group;
        explicit Token(std::shared_ptr<State> s);
        std::shared_ptr<State> s_;
    };

    Group();

    void enter();
    // Asserts when the group was not entered.
    void leave();
    Token token();

    // Runs b on q as part of the group.
    void async(const QueuePtr& q, Block b);
    // Runs b on q once the group is empty (right away when it is empty now).
    void notify(const QueuePtr& q, Block b);
    // True when the group emptied within the time-out (process clock).
    bool wait(Duration timeout = kForever);

    bool operator==(const Group& other) const { return s_ == other.s_; }

private:
    std::shared_ptr<State> s_;
};

void async(const QueuePtr& q, Group& g, Block b);

}  // namespace kestros::dispatch
