#pragma once

// The switch of the write-back policy that saves what the Atari writes to an
// image a few seconds after its last write: what the remote control needs to
// show and change it.
class AutoSavePolicy {
public:
    virtual void SetAutoSave(bool on) = 0;
    virtual bool IsAutoSaveOn() const = 0;

protected:
    ~AutoSavePolicy() = default;
};
