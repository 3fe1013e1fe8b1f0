#pragma once

#include <cstdint>

// Something that owns a descriptor watched by ServerEvents and handles it when
// it is ready. A handler may be called for a descriptor it has just closed or
// replaced (events of one wait are delivered together), so it must tolerate a
// call that finds nothing to do.
class EventHandler {
public:
    // events: the epoll event bits that are ready.
    virtual void HandleEvents(uint32_t events) = 0;

protected:
    ~EventHandler() = default;
};
