/*
 * Holds one process-wide function pointer per hook and passes calls through to whichever function
 * is installed. Each install function stores into its atomic, and the matching call function loads
 * that atomic and calls what it finds. Every pointer starts null, so a call made before
 * installation does nothing, and installing null detaches a hook.
 */
#include "imagecore/HistoryHooks.h"

#include <atomic>

#include "platform/Seams.h"

namespace {

std::atomic<RefreshHistoryPanelHook> g_refreshPanel{nullptr};
std::atomic<SaveCrashStatusHook> g_saveCrashStatus{nullptr};
std::atomic<BusyIndicatorHook> g_busyIndicator{nullptr};
std::atomic<FrameLockHook> g_frameLock{nullptr};

// Each lambda loads its pointer when it is called, so it tells whether a hook is installed at that
// moment, not at registration.
[[maybe_unused]] const bool kHistorySeams =
    plat::RegisterSeam("InstallRefreshHistoryPanelHook", [] { return g_refreshPanel.load() != nullptr; }) &&
    plat::RegisterSeam("InstallSaveCrashStatusHook", [] { return g_saveCrashStatus.load() != nullptr; }) &&
    plat::RegisterSeam("InstallBusyIndicatorHook", [] { return g_busyIndicator.load() != nullptr; }) &&
    plat::RegisterSeam("InstallFrameLockHook", [] { return g_frameLock.load() != nullptr; });

}  // namespace

void InstallRefreshHistoryPanelHook(RefreshHistoryPanelHook hook) { g_refreshPanel.store(hook); }
void InstallSaveCrashStatusHook(SaveCrashStatusHook hook) { g_saveCrashStatus.store(hook); }
void InstallBusyIndicatorHook(BusyIndicatorHook hook) { g_busyIndicator.store(hook); }
void InstallFrameLockHook(FrameLockHook hook) { g_frameLock.store(hook); }

void RefreshHistoryPanel(CHistoryPanel* panel, const IHistoryView* history) {
    // One load serves both the null test and the call, so a concurrent install cannot swap the
    // pointer in between. A null history is passed on; only a null panel stops the call.
    if (RefreshHistoryPanelHook hook = g_refreshPanel.load(); hook && panel)
        hook(panel, history);
}

void SaveCrashStatus() {
    if (SaveCrashStatusHook hook = g_saveCrashStatus.load())
        hook();
}

void ShowBusyIndicator(bool show) {
    if (BusyIndicatorHook hook = g_busyIndicator.load())
        hook(show);
}

void LockRenderFrame(bool lock) {
    if (FrameLockHook hook = g_frameLock.load())
        hook(lock);
}
