#include "shell/EditorHooks.h"

namespace {

IEditorHooks g_defaultHooks;
IEditorHooks* g_hooks = nullptr;

}  // namespace

IEditorHooks& EditorHooks() { return g_hooks ? *g_hooks : g_defaultHooks; }

IEditorHooks* InstallEditorHooks(IEditorHooks* hooks) {
    IEditorHooks* previous = g_hooks;
    g_hooks = hooks;
    return previous;
}
