/*
 * Turns activation into a one-way switch: once checked, further activations change nothing and
 * return false.
 */
#include "ui/controls/RadioButton.h"

#include "ui/resources/SkinImages.h"

int32_t CSRatioButton::FirstIcon() const { return kIconRadio; }

bool CSRatioButton::Activate(bool) {
    if (IsChecked())
        return false;
    m_nChecked = 1;
    return true;
}
