// Event delegates and event sources: handlers a control calls for its events (OnEvent, OnNotify).
#pragma once

#include <mutex>
#include <vector>

// A handler of one event: called with the event record (a TEventUI* for OnEvent); returning false
// stops the default handling of the event.
class CDelegateBase {
public:
    CDelegateBase(void* object, void* function) : object_(object), function_(function) {}
    virtual ~CDelegateBase() = default;
    virtual bool Equals(const CDelegateBase& other) const {
        return object_ == other.object_ && function_ == other.function_;
    }
    bool operator()(void* param) { return Invoke(param); }
    virtual CDelegateBase* Copy() const = 0;

protected:
    void* BoundObject() const { return object_; }
    void* BoundFunction() const { return function_; }
    virtual bool Invoke(void* param) = 0;

private:
    void* object_;
    void* function_;
};

// A delegate to a plain (static) function bool f(void* param).
class CDelegateStatic : public CDelegateBase {
public:
    using Function = bool (*)(void*);
    explicit CDelegateStatic(Function function)
        : CDelegateBase(nullptr, reinterpret_cast<void*>(function)) {}
    CDelegateBase* Copy() const override { return new CDelegateStatic(*this); }

protected:
    bool Invoke(void* param) override { return reinterpret_cast<Function>(BoundFunction())(param); }
};

// A delegate to a member function bool (T::*f)(void* param) of one object.
template <class O, class T> class CDelegate : public CDelegateBase {
public:
    using Function = bool (T::*)(void*);
    CDelegate(O* object, Function function) : CDelegateBase(object, nullptr), function_(function) {}
    CDelegateBase* Copy() const override { return new CDelegate(*this); }
    bool Equals(const CDelegateBase& other) const override {
        auto* same = dynamic_cast<const CDelegate*>(&other);
        return same != nullptr && same->BoundObject() == BoundObject() &&
               same->function_ == function_;
    }

protected:
    bool Invoke(void* param) override {
        O* object = static_cast<O*>(BoundObject());
        return (object->*function_)(param);
    }

private:
    Function function_;
};

inline CDelegateStatic MakeDelegate(bool (*function)(void*)) {
    return CDelegateStatic(function);
}

template <class O, class T> CDelegate<O, T> MakeDelegate(O* object, bool (T::*function)(void*)) {
    return CDelegate<O, T>(object, function);
}

// A list of delegates called in the order they were added. Adding and removing are safe from any
// thread (a worker may attach a handler to a control it just created).
class CEventSource {
public:
    CEventSource() = default;
    ~CEventSource();
    CEventSource(const CEventSource&) = delete;
    CEventSource& operator=(const CEventSource&) = delete;

    explicit operator bool() const;
    void operator+=(const CDelegateBase& handler);
    void operator+=(bool (*function)(void*)) { *this += MakeDelegate(function); }
    void operator-=(const CDelegateBase& handler);
    void operator-=(bool (*function)(void*)) { *this -= MakeDelegate(function); }
    // Calls every handler; false as soon as one returns false.
    bool operator()(void* param);

private:
    mutable std::mutex mutex_; // guards handlers_
    std::vector<CDelegateBase*> handlers_;
};
