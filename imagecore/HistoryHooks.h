// What the undo history needs of the layers above it, as hooks they install
// at start-up: refreshing the editor's history panel, rewriting the shell's
// crash-status file, the busy indicator shown while a step is written, and
// the render window's frame lock held while a step is replayed (so that no
// frame is drawn from a half-rebuilt document). Without a hook the call does
// nothing. Tests install recording fakes. All are called on the thread that
// records or replays (the user-interface thread).
#pragma once

#include <cstddef>
#include <cstdint>

class CHistoryPanel;  // the editor's; only its address passes through here

// The read-only view of an undo history that the history panel lists.
class IHistoryView {
public:
    virtual size_t HistoryEntryCount() const = 0;
    // Description of entry i (zero-terminated, at most 31 units); "" out of range.
    virtual const char16_t* HistoryEntryText(size_t i) const = 0;
    // The entry carries the caller's extra data (the panel marks it).
    virtual bool HistoryEntryMarked(size_t i) const = 0;
    // The step the document shows; -1 when none.
    virtual int HistoryCurrentIndex() const = 0;

protected:
    ~IHistoryView() = default;
};

using RefreshHistoryPanelHook = void (*)(CHistoryPanel* panel, const IHistoryView* history);
using SaveCrashStatusHook = void (*)();
// The busy indicator is shown centred in the main window (the render
// window's placement for an empty rectangle).
using BusyIndicatorHook = void (*)(bool show);
using FrameLockHook = void (*)(bool lock);

void InstallRefreshHistoryPanelHook(RefreshHistoryPanelHook hook);
void InstallSaveCrashStatusHook(SaveCrashStatusHook hook);
void InstallBusyIndicatorHook(BusyIndicatorHook hook);
void InstallFrameLockHook(FrameLockHook hook);

// Calls through the installed hooks.
void RefreshHistoryPanel(CHistoryPanel* panel, const IHistoryView* history);
void SaveCrashStatus();
void ShowBusyIndicator(bool show);
void LockRenderFrame(bool lock);

// Holds the render window's frame lock for a scope.
class FrameLockHold {
public:
    FrameLockHold() { LockRenderFrame(true); }
    ~FrameLockHold() { LockRenderFrame(false); }
    FrameLockHold(const FrameLockHold&) = delete;
    FrameLockHold& operator=(const FrameLockHold&) = delete;
};

// Shows the busy indicator for a scope.
class BusyIndicatorHold {
public:
    BusyIndicatorHold() { ShowBusyIndicator(true); }
    ~BusyIndicatorHold() { ShowBusyIndicator(false); }
    BusyIndicatorHold(const BusyIndicatorHold&) = delete;
    BusyIndicatorHold& operator=(const BusyIndicatorHold&) = delete;
};
