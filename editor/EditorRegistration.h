// The editor as the shell sees it: RegisterEditor installs the shell's
// editor hooks (shell/EditorHooks.h), so that the program sets up the tool
// set at every start ("Tools init failed" ends it), releases it with its
// window, and asks a document page's close question; and the undo history's
// panel refresh, which also tells a document page that a step was recorded.
#pragma once

void RegisterEditor();
