// A desktop clipboard for tests: another program's offers, by type name,
// installed as the clipboard's picture source for the fake's life. Records
// every type read.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/Clipboard.h"

namespace uitest {

class CFakeDesktopClipboard : public plat::IClipboardPictureSource {
public:
    CFakeDesktopClipboard() { plat::SetClipboardPictureSource(this); }
    ~CFakeDesktopClipboard() override { plat::SetClipboardPictureSource(nullptr); }
    CFakeDesktopClipboard(const CFakeDesktopClipboard&) = delete;
    CFakeDesktopClipboard& operator=(const CFakeDesktopClipboard&) = delete;

    std::vector<std::string> Targets() override {
        std::vector<std::string> names;
        for (const auto& offer : offers)
            names.push_back(offer.first);
        return names;
    }
    bool Read(const std::string& target, std::vector<uint8_t>& out) override {
        reads.push_back(target);
        auto it = offers.find(target);
        if (it == offers.end())
            return false;
        out = it->second;
        return true;
    }

    std::map<std::string, std::vector<uint8_t>> offers;
    std::vector<std::string> reads;
};

}  // namespace uitest
