#include "ui/controls/ParseRational.h"

#include <cmath>
#include <string>

#include "platform/Text.h"

bool ParseRational(std::u16string_view text, double& result) {
    if (!text.empty() && text[0] >= u':')
        return false;
    const size_t slash = text.find(u'/');
    const double number = plat::ToDouble(std::u16string(text.substr(0, slash)).c_str());
    double divisor = 1.0;
    if (slash != std::u16string_view::npos) {
        const std::u16string_view rest = text.substr(slash + 1);
        divisor = plat::ToDouble(std::u16string(rest.substr(0, rest.find(u'/'))).c_str());
    }
    if (!(std::fabs(divisor) >= 1e-8))
        return false;
    result = number / divisor;
    return true;
}
