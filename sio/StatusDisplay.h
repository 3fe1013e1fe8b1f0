#pragma once

// What the remote control needs of a screen: being told which part of the
// server's state a command changed, so that the part is redrawn and shown. The
// terminal interface implements it; a server without a screen has none.
class StatusDisplay {
public:
    // 0 means every drive.
    virtual void ShowDriveChanged(int drive) = 0;
    virtual void ShowPrinterChanged() = 0;
    // Cable, speed and XF551 settings.
    virtual void ShowSettingsChanged() = 0;
    virtual void ShowDirectoryChanged() = 0;

protected:
    ~StatusDisplay() = default;
};
