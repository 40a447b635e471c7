// CEventSource: the ordered, thread-safe list of delegates of one control event.
#include "ui/delegate.h"

CEventSource::~CEventSource() {
    for (CDelegateBase* handler : handlers_)
        delete handler;
}

CEventSource::operator bool() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !handlers_.empty();
}

void CEventSource::operator+=(const CDelegateBase& handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (CDelegateBase* existing : handlers_) {
        if (existing->Equals(handler))
            return;
    }
    handlers_.push_back(handler.Copy());
}

void CEventSource::operator-=(const CDelegateBase& handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
        if ((*it)->Equals(handler)) {
            delete *it;
            handlers_.erase(it);
            return;
        }
    }
}

bool CEventSource::operator()(void* param) {
    // Handlers run without the lock held: a handler may add or remove handlers. Copies keep the
    // call safe when that happens.
    std::vector<CDelegateBase*> snapshot;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (CDelegateBase* handler : handlers_)
            snapshot.push_back(handler->Copy());
    }
    bool result = true;
    for (CDelegateBase* handler : snapshot) {
        if (result && !(*handler)(param))
            result = false;
        delete handler;
    }
    return result;
}
