#include "control/ServerEvents.h"

#include "core/ErrorObject.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Events handled per wake; more stay ready for the next round.
constexpr int cEventsPerRound = 16;

bool Control(int epoll, int operation, int descriptor, uint32_t events, void* data)
{
    epoll_event event{};
    event.events = events;
    event.data.ptr = data;
    return epoll_ctl(epoll, operation, descriptor, &event) == 0;
}

} // namespace

ServerEvents::ServerEvents() : fEpoll(epoll_create1(EPOLL_CLOEXEC))
{
    if (fEpoll < 0) {
        throw ErrorObject("cannot create the server's event set");
    }
}

ServerEvents::~ServerEvents()
{
    close(fEpoll);
}

bool ServerEvents::Add(int descriptor, uint32_t events, EventHandler* handler)
{
    return Control(fEpoll, EPOLL_CTL_ADD, descriptor, events, handler);
}

bool ServerEvents::Modify(int descriptor, uint32_t events, EventHandler* handler)
{
    return Control(fEpoll, EPOLL_CTL_MOD, descriptor, events, handler);
}

void ServerEvents::Remove(int descriptor)
{
    epoll_ctl(fEpoll, EPOLL_CTL_DEL, descriptor, nullptr);
}

bool ServerEvents::SetKeyDescriptor(int descriptor)
{
    if (descriptor == fKeyDescriptor) {
        // Still the same open file? A descriptor closed and opened again under
        // the same number has left the set and must be added anew.
        if (descriptor < 0 || Control(fEpoll, EPOLL_CTL_MOD, descriptor, EPOLLIN, nullptr)) {
            return true;
        }
        fKeyDescriptor = -1;
    }
    if (fKeyDescriptor >= 0) {
        Remove(fKeyDescriptor);
        fKeyDescriptor = -1;
    }
    if (descriptor < 0) {
        return true;
    }
    // The key descriptor carries no handler: its readiness ends the wait.
    if (!Control(fEpoll, EPOLL_CTL_ADD, descriptor, EPOLLIN, nullptr)) {
        return false;
    }
    fKeyDescriptor = descriptor;
    return true;
}

AbstractEventSource::EResult ServerEvents::ProcessEvents()
{
    epoll_event events[cEventsPerRound];
    int count;
    do {
        count = epoll_wait(fEpoll, events, cEventsPerRound, 0);
    } while (count < 0 && errno == EINTR);
    bool keyReady = false;
    for (int i = 0; i < count; i++) {
        EventHandler* handler = static_cast<EventHandler*>(events[i].data.ptr);
        if (handler) {
            handler->HandleEvents(events[i].events);
        } else {
            keyReady = true;
        }
    }
    if (fStopRequested) {
        return eStop;
    }
    if (fReturnRequested) {
        fReturnRequested = false;
        return eStop;
    }
    return keyReady ? eKeyReady : eContinue;
}
