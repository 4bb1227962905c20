#pragma once

#include <functional>
#include <utility>

// An event handler: a member function bound to its object. Two handlers are
// the same when they name the same member of the same object, which is what
// the controller needs to tell whether a binding changes anything.
template <class Signature>
class Handler;

template <class R, class... Args>
class Handler<R(Args...)> {
public:
    Handler() = default;

    template <auto Member, class T>
    static Handler bind(T* object)
    {
        Handler h;
        h.call_ = [object](Args... args) -> R { return (object->*Member)(std::forward<Args>(args)...); };
        h.object_ = object;
        h.member_ = &memberTag<Member>;
        return h;
    }

    // A handler from any callable, named by the tag given (for tests and
    // tools that have no object to bind).
    static Handler fromFunction(std::function<R(Args...)> fn, const void* tag)
    {
        Handler h;
        h.call_ = std::move(fn);
        h.object_ = tag;
        h.member_ = tag;
        return h;
    }

    explicit operator bool() const { return static_cast<bool>(call_); }
    R operator()(Args... args) const { return call_(std::forward<Args>(args)...); }

    bool operator==(const Handler& other) const
    {
        return static_cast<bool>(call_) == static_cast<bool>(other.call_) && object_ == other.object_ &&
               member_ == other.member_;
    }

private:
    template <auto Member>
    static inline const char memberTag = 0;

    std::function<R(Args...)> call_;
    const void* object_ = nullptr;
    const void* member_ = nullptr;
};
