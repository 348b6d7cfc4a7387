// The printer dialog: the destinations (the PDF file first, then the print
// system's printers) and the paper sizes of the chosen one, each shown with
// its printable area. OK leaves the two choices in m_nDestination and
// m_nMedia.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/PrintSystem.h"
#include "ui/DialogSprite.h"

class CFlatSimpleList;

class CPrintSetupDlg : public CDialogSprite {
public:
    static constexpr int32_t kTemplateId = 188;
    enum : int32_t { kDestinationList = 1004, kMediaList = 1005 };

    explicit CPrintSetupDlg(const std::vector<plat::PrintDestination>& destinations);

    bool OnInitDialog() override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;
    // Shows the destination's paper sizes with its default one selected.
    void ShowDestination(size_t index);

    const std::vector<plat::PrintDestination>& m_destinations;
    size_t m_nDestination = 0;
    size_t m_nMedia = 0;
    CFlatSimpleList* m_pDestinationList = nullptr;
    CFlatSimpleList* m_pMediaList = nullptr;
};

// The row text of a paper size: its size name and measures.
std::u16string PrintMediaText(const plat::PrintMedia& media);
// Runs the dialog; false on Cancel or when it cannot be built.
bool RunPrinterDialog(const std::vector<plat::PrintDestination>& destinations, size_t& destination, size_t& media);
