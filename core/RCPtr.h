#pragma once

#include "core/Assert.h"
#include "core/RefCounted.h"

#include <type_traits>

// Shared-ownership pointer over a RefCounted object. T may be const-qualified;
// an RCPtr<const T> can be made from an RCPtr<T>.
template <class T>
class RCPtr {
public:
    RCPtr(T* p = nullptr) : fPointee(p)
    {
        if (fPointee) {
            fPointee->IncRefCount();
        }
    }

    RCPtr(const RCPtr& other) : RCPtr(other.fPointee) {}

    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    RCPtr(const RCPtr<U>& other) : RCPtr(other.GetRawPointer())
    {
    }

    ~RCPtr() { Release(); }

    RCPtr& operator=(const RCPtr& other) { return Assign(other.fPointee); }

    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    RCPtr& operator=(const RCPtr<U>& other)
    {
        return Assign(other.GetRawPointer());
    }

    RCPtr& operator=(T* p) { return Assign(p); }

    // Stops the program on a null or corrupted pointee.
    T* operator->() const
    {
        MVX_ASSERT(fPointee && fPointee->GetRefCount() >= 0);
        return fPointee;
    }

    T& operator*() const { return *operator->(); }

    template <class U>
    bool operator==(const RCPtr<U>& other) const
    {
        return fPointee == other.GetRawPointer();
    }
    template <class U>
    bool operator!=(const RCPtr<U>& other) const
    {
        return !(*this == other);
    }

    bool IsNull() const { return fPointee == nullptr; }
    bool IsNotNull() const { return fPointee != nullptr; }
    explicit operator bool() const { return fPointee != nullptr; }

    // The pointee without any check, possibly null.
    T* GetRawPointer() const { return fPointee; }

private:
    RCPtr& Assign(T* p)
    {
        if (p != fPointee) {
            // Take the new reference before dropping the old one: the old object may own the new.
            if (p) {
                p->IncRefCount();
            }
            T* old = fPointee;
            fPointee = p;
            if (old) {
                old->DecRefCount();
            }
        }
        return *this;
    }

    void Release()
    {
        if (fPointee) {
            T* old = fPointee;
            fPointee = nullptr;
            old->DecRefCount();
        }
    }

    T* fPointee;
};
