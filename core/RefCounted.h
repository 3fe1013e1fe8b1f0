#pragma once

// Base of every shared object: an intrusive reference count managed by RCPtr.
// Objects start with a count of 0 and are deleted when the last RCPtr lets go.
class RefCounted {
public:
    RefCounted() = default;
    RefCounted(const RefCounted&) : fRefCount(0) {}
    RefCounted& operator=(const RefCounted&) { return *this; }
    virtual ~RefCounted() = default;

    int GetRefCount() const { return fRefCount; }

    // Used by RCPtr only. DecRefCount deletes the object when the count reaches 0.
    void IncRefCount() const { ++fRefCount; }
    void DecRefCount() const
    {
        if (--fRefCount == 0) {
            delete this;
        }
    }

private:
    mutable int fRefCount = 0;
};
