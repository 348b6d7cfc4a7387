/*
 * Lets the user pick a destination and one of its papers from two linked lists. Showing a
 * destination refills the paper list and selects its default paper, while selection messages keep
 * the two chosen indices current. OnOK reads the lists once more, and RunPrinterDialog hands the
 * indices back to the caller, who uses them on the same destination vector.
 */
#include "enlarger/PrintSetupDlg.h"

#include "enlarger/KeyText.h"
#include "enlarger/PrintManage.h"
#include "platform/Text.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/FlatSimpleList.h"

std::u16string PrintMediaText(const plat::PrintMedia& media) {
    // Self-describing names ("iso_a4_210x297mm") show their size name and
    // measures; others show as they are.
    const std::string& n = media.name;
    // In "iso_a4_210x297mm" the underscores are at 3 and 6, so the middle part becomes "A4" and
    // the row reads "A4  210x297mm". A name with one underscore, or with nothing between the first
    // and the last, is shown unchanged.
    const size_t first = n.find('_'), last = n.rfind('_');
    std::string shown = n;
    if (first != std::string::npos && last > first + 1) {
        std::string name = n.substr(first + 1, last - first - 1);
        for (char& c : name)
            if (c == '_' || c == '-')
                c = ' ';
        if (!name.empty() && name[0] >= 'a' && name[0] <= 'z')
            name[0] = char(name[0] - 'a' + 'A');
        shown = name + "  " + n.substr(last + 1);
    }
    return plat::FromUtf8(shown);
}

// The list is held by reference, not copied, so it must outlive the dialog.
CPrintSetupDlg::CPrintSetupDlg(const std::vector<plat::PrintDestination>& destinations)
    : m_destinations(destinations) {}

bool CPrintSetupDlg::OnInitDialog() {
    m_pDestinationList = dynamic_cast<CFlatSimpleList*>(GetControl(kDestinationList));
    m_pMediaList = dynamic_cast<CFlatSimpleList*>(GetControl(kMediaList));
    if (!m_pDestinationList || !m_pMediaList || m_destinations.empty())
        return false;
    for (size_t i = 0; i < m_destinations.size(); ++i) {
        const plat::PrintDestination& d = m_destinations[i];
        std::u16string text = IsPdfFileDestination(i) ? KeyText(TextKey(u"PrintToPdf")) : plat::FromUtf8(d.name);
        if (!IsPdfFileDestination(i) && !d.info.empty())
            text += u" (" + plat::FromUtf8(d.info) + u")";
        m_pDestinationList->AddItem(text.c_str(), nullptr);
    }
    m_pDestinationList->SelectRow(0, true, false);
    // Called directly instead of waiting for the list's selection message, so the papers are
    // filled in before the dialog is used.
    ShowDestination(0);
    return true;
}

void CPrintSetupDlg::ShowDestination(size_t index) {
    if (index >= m_destinations.size() || !m_pMediaList)
        return;
    m_nDestination = index;
    const plat::PrintDestination& d = m_destinations[index];
    m_pMediaList->RemoveAllItems();
    for (const plat::PrintMedia& m : d.media)
        m_pMediaList->AddItem(PrintMediaText(m).c_str(), nullptr);
    // A default outside the list falls back to the first paper. With no papers the index is 0 as
    // well, and RunPrinterDialog then refuses the choice.
    m_nMedia = d.defaultMedia < d.media.size() ? d.defaultMedia : 0;
    m_pMediaList->SelectRow(int32_t(m_nMedia), true, false);
}

int32_t CPrintSetupDlg::OnSpriteMessage(SpriteMessage* message) {
    if (message && message->code == SM_SELECTION_CHANGED) {
        const int64_t row = int64_t(message->wparam);
        // A message for the row already shown is ignored, because refilling the papers would put
        // the user's paper choice back to the default.
        if (message->data == static_cast<void*>(m_pDestinationList) && row >= 0 && size_t(row) != m_nDestination)
            ShowDestination(size_t(row));
        else if (message->data == static_cast<void*>(m_pMediaList) && row >= 0)
            m_nMedia = size_t(row);
    }
    return CDialogSprite::OnSpriteMessage(message);
}

void CPrintSetupDlg::OnOK() {
    // The lists are read here: their selection messages may still be queued.
    if (m_pDestinationList && m_pDestinationList->m_nSelected >= 0 &&
        size_t(m_pDestinationList->m_nSelected) != m_nDestination)
        ShowDestination(size_t(m_pDestinationList->m_nSelected));
    // The paper is read after the destination, since ShowDestination refills this list and
    // overwrites m_nMedia.
    if (m_pMediaList && m_pMediaList->m_nSelected >= 0)
        m_nMedia = size_t(m_pMediaList->m_nSelected);
    CDialogSprite::OnOK();
}

bool RunPrinterDialog(const std::vector<plat::PrintDestination>& destinations, size_t& destination, size_t& media) {
    CPrintSetupDlg dialog(destinations);
    plat::Rect rect{};
    if (!dialog.CreateFromTemplate(CPrintSetupDlg::kTemplateId, rect) || dialog.RunModal() != 1)
        return false;
    destination = dialog.m_nDestination;
    media = dialog.m_nMedia;
    // A destination without papers fails here, as 0 < 0 is false. Both outputs are already written
    // by then, so the caller must go by the result.
    return media < (destination < destinations.size() ? destinations[destination].media.size() : 0);
}
