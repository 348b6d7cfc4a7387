// A radio button: a check box with round pictures that only switches itself
// on; the owner unchecks the others of its group on SM_CHECK_TOGGLED.
#pragma once

#include "ui/controls/CheckBox.h"

class CSRatioButton : public CSCheckBox {
protected:
    int32_t FirstIcon() const override;
    bool Activate(bool byKey) override;
};
