#include "ui/controls/ParseRational.h"

#include <cmath>
#include <string>

#include "platform/Text.h"

namespace {

// Whether the C library would read a number from the start of the part:
// blanks and a sign, then a digit, or a point and a digit.
bool StartsWithNumber(std::u16string_view part) {
    size_t at = 0;
    while (at < part.size() && (part[at] == u' ' || part[at] == u'\t'))
        ++at;
    if (at < part.size() && (part[at] == u'+' || part[at] == u'-'))
        ++at;
    if (at < part.size() && part[at] == u'.')
        ++at;
    return at < part.size() && part[at] >= u'0' && part[at] <= u'9';
}

}  // namespace

bool ParseRational(std::u16string_view text, double& result) {
    if (!text.empty() && text[0] >= u':')
        return false;
    const size_t slash = text.find(u'/');
    // A part without a number is no 0: "f/2.8" reaches here as "/2.8", which
    // must not become an F-number of 0.
    const std::u16string_view head = text.substr(0, slash);
    if (!StartsWithNumber(head))
        return false;
    const double number = plat::ToDouble(std::u16string(head).c_str());
    double divisor = 1.0;
    if (slash != std::u16string_view::npos) {
        const std::u16string_view rest = text.substr(slash + 1);
        const std::u16string_view tail = rest.substr(0, rest.find(u'/'));
        if (!StartsWithNumber(tail))
            return false;
        divisor = plat::ToDouble(std::u16string(tail).c_str());
    }
    if (!(std::fabs(divisor) >= 1e-8))
        return false;
    result = number / divisor;
    return true;
}
