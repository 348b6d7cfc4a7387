// Fuzz harness: dialog template files (dialogs/ID.dlg), read and laid out.
#include <cstddef>
#include <cstdint>

#include "ui/DialogTemplate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DialogTemplate dialogTemplate;
    std::u16string error;
    if (!ParseDialogTemplate(data, size, u"fuzz.dlg", dialogTemplate, &error))
        return 0;
    CHiddenDialog hidden;
    if (!DialogUnitsFromTemplate(hidden, dialogTemplate))
        return 0;
    // Children are harvested only after both the parse and the layout succeed. A refusal at either
    // step is a normal outcome, so it returns 0 like a full pass.
    for (const DialogChildWindow& child : hidden.children)
        HarvestDialogChild(child);
    return 0;
}
