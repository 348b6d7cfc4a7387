/*
 * Keeps one unowned pointer to the editor's hooks; while it is null, EditorHooks hands out the
 * defaults, so callers need no test.
 */
#include "shell/EditorHooks.h"

#include "platform/Seams.h"

namespace {

IEditorHooks g_defaultHooks;
IEditorHooks* g_hooks = nullptr;

[[maybe_unused]] const bool kEditorHookSeams =
    plat::RegisterSeam("InstallEditorHooks", [] { return g_hooks != nullptr; });

}  // namespace

IEditorHooks& EditorHooks() { return g_hooks ? *g_hooks : g_defaultHooks; }

IEditorHooks* InstallEditorHooks(IEditorHooks* hooks) {
    IEditorHooks* previous = g_hooks;
    g_hooks = hooks;
    return previous;
}
