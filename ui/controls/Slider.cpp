/*
 * Lets the user set a whole-number value between two limits by thumb, track, buttons, keys, wheel
 * or typed text. The stored value is in raw units; the numbers shown and typed are raw units
 * divided by the scale. Buttons, keys, wheel, track clicks and typed numbers go through
 * SetScaledValue, which rounds, limits, relabels and reports. A drag changes the value on its
 * moves without a report, and its end sends one. Mouse presses and releases over a child button
 * are handed on by ForwardToButton.
 */
#include "ui/controls/Slider.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/Cursor.h"
#include "platform/Text.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteRegistry.h"
#include "ui/controls/DrawLock.h"
#include "ui/controls/ParseRational.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"

CSliderSprite::CSliderSprite() = default;

CSliderSprite::~CSliderSprite() {
    // The buttons are members and die before the base class does, so they leave the child list
    // while they still exist.
    for (CSButton* b : {&m_minus, &m_plus, &m_valueButton})
        RemoveChild(b);
}

bool CSliderSprite::OnCreate() {
    const int32_t w = Width();
    if (!m_valueButton.Create(this, nullptr, kValueId, plat::Rect{w - 40, 0, w - 5, 20}, 2, u"0", nullptr, 0) ||
        !m_plus.Create(this, nullptr, kPlusId, plat::Rect{w - 64, 2, w - 47, 18}, 2, nullptr, u"add.png", 0) ||
        !m_minus.Create(this, nullptr, kMinusId, plat::Rect{3, 2, 19, 18}, 2, nullptr, u"sub.png", 0))
        return false;
    for (CSButton* b : {&m_valueButton, &m_plus, &m_minus})
        AddChild(b);
    // Only the icons of the plus and minus buttons show.
    m_plus.ReleaseFace();
    m_minus.ReleaseFace();
    if (!LoadBasicPicture(&m_barSkin, u"sliderbar.png") || !LoadBasicPicture(&m_thumb, u"slider.png"))
        return false;
    UpdateValueLabel();
    return true;
}

void CSliderSprite::SetRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    CMoveOverSprite::SetRect(x, y, width, height);
    // A size set before OnCreate has no buttons to move yet. Later calls place them from the right
    // edge and drop the two icon buttons' faces again.
    if (!m_minus.m_nRegistryId)
        return;  // the buttons come with OnCreate
    m_minus.SetRect(2, 2, 16, 16);
    m_minus.ReleaseFace();
    m_plus.SetRect(width - 63, 2, 18, 18);
    m_plus.ReleaseFace();
    m_valueButton.SetRect(width - 40, 0, 35, 20);
}

// ------------------------------------------------------------------ value

plat::Rect CSliderSprite::TrackRect() const { return plat::Rect{20, 0, Width() - 65, 20}; }

plat::Rect CSliderSprite::ThumbRect() const {
    const plat::Rect track = TrackRect();
    const int32_t thumb = ThumbWidth(), travel = track.Width() - thumb;
    const int64_t range = int64_t(m_nMax.load()) - m_nMin.load();
    // A thumb 20 wide on a track of 120 has 100 pixels of travel, so value 250 in 0 to 1000 puts
    // it 25 pixels in. An empty range leaves it at the left end.
    int64_t offset = range > 0 ? (int64_t(m_nValue.load()) - m_nMin.load()) * travel / range : 0;
    // The upper bound is kept at zero or more, since clamp needs its bounds in order even when the
    // thumb is wider than the track.
    offset = std::clamp<int64_t>(offset, 0, std::max(travel, 0));
    const int32_t left = track.left + int32_t(offset);
    return plat::Rect{left, 3, left + thumb, 3 + kThumbHeight};
}

int32_t CSliderSprite::Step() const {
    const int32_t travel = TrackRect().Width();
    if (travel <= 0)
        return 1;  // no travel area: nothing to divide by
    // The result is in raw units: a range of 1000 on 100 pixels steps by 10 at scale 1 and by 1 at
    // scale 10. Anything below 1 is raised to 1, so a step is never lost to truncation.
    const double step = (double(m_nMax.load()) - m_nMin.load()) / travel / m_nScale.load();
    return step < 1 ? 1 : int32_t(step);
}

void CSliderSprite::Report() {
    // The raw value travels with its scale, so the receiver can work out the number shown.
    // Widening through int64_t keeps the sign of a negative value.
    if (m_pParent && m_pParent->IsInput())
        PostSpriteMessageTo(m_pParent, SM_SLIDER_CHANGED, uint64_t(int64_t(m_nValue.load())),
                            uint64_t(int64_t(m_nScale.load())), this);
}

void CSliderSprite::SetScaledValue(double x, bool report) {
    // Callers that start from raw units divide by the scale first; rounding here brings back the
    // whole number in spite of floating-point error. At scale 10, an entry of 2.34 becomes 23.
    const double raw = std::round(x * m_nScale.load());
    // Limited while still a double, because a very large typed number would not fit the conversion
    // to int32_t.
    const int32_t value = int32_t(std::clamp<double>(raw, m_nMin.load(), m_nMax.load()));
    // With report set, the message goes out even when the value is unchanged; without it, an
    // unchanged value does nothing.
    if (value != m_nValue.load() || report) {
        m_nValue = value;
        UpdateValueLabel();
        m_bDirty = 1;
        if (report)
            Report();
    }
}

void CSliderSprite::UpdateValueLabel() {
    // The value can be set before OnCreate has made the button; OnCreate fills in the label at its
    // end.
    if (!IsSpriteAlive(&m_valueButton))
        return;
    const int32_t scale = m_nScale.load();
    const std::u16string text = scale == 1
                                    ? plat::Format(u"%d%s", m_nValue.load(), m_szSuffix)
                                    : plat::Format(u"%g%s", double(m_nValue.load()) / scale, m_szSuffix);
    m_valueButton.SetCaption(text.c_str());
}

void CSliderSprite::GetValue(char16_t* buffer, size_t size) {
    // The text holds raw units, as SetValue expects, not the scaled number on the label.
    plat::FormatTo(buffer, size, u"%d", m_nValue.load());
}

void CSliderSprite::SetValue(const char16_t* text) {
    SetScaledValue(double(plat::ToInt(text)) / m_nScale.load(), true);
}

void CSliderSprite::AskValue() {
    const double scale = m_nScale.load();
    char16_t buffer[32] = {};
    plat::FormatTo(buffer, 32, u"%g", m_nValue.load() / scale);
    // The prompt is data: it is a format only when it takes the two numbers.
    const std::u16string prompt =
        FormatText(u"sliderInputTip", u"Enter a value from %g to %g:", m_nMin.load() / scale, m_nMax.load() / scale);
    // The input box is placed by the slider's top right corner, converted to window coordinates.
    plat::Point corner{Width(), 0};
    PointToWindow(corner);
    const char16_t* caption = LookupText(u"sliderInputValue");
    if (!InputString(buffer, 31, caption ? caption : u"Value", prompt.c_str(), PackPosition(corner.x, corner.y)) ||
        !buffer[0])
        return;
    double value = 0;
    // The typed number is in shown units. One outside the limits is not refused but moved to the
    // nearest limit; text that does not parse leaves the value alone and brings up the message.
    if (ParseRational(buffer, value)) {
        SetScaledValue(value, true);
        return;
    }
    const char16_t* message = LookupText(u"sliderInputFormat");
    ShowMessageBox(message ? message : u"Please enter a number.", MB_ICON_ERROR, MB_BUTTONS_OK);
}

// ------------------------------------------------------------------ input

int32_t CSliderSprite::OnSpriteMessage(SpriteMessage* message) {
    if (message->code == SM_COMMAND && m_bEnabled) {
        const int32_t scale = m_nScale.load();
        switch (message->wparam) {
        // Step is in raw units, so it is applied before the division by the scale.
        case kMinusId: SetScaledValue(double(m_nValue.load() - Step()) / scale, true); break;
        case kPlusId: SetScaledValue(double(m_nValue.load() + Step()) / scale, true); break;
        case kValueId: AskValue(); break;
        default: break;
        }
    }
    return CMoveOverSprite::OnSpriteMessage(message);
}

void CSliderSprite::OnKeyDown(int32_t key, uint32_t, uint32_t) {
    if (!m_bEnabled || (key != plat::VK_LEFT && key != plat::VK_RIGHT))
        return;
    const int32_t step = key == plat::VK_LEFT ? -Step() : Step();
    SetScaledValue(double(m_nValue.load() + step) / m_nScale.load(), true);
}

void CSliderSprite::OnMouseWheel(plat::Point, int32_t delta) {
    if (!m_bEnabled)
        return;
    // A positive delta lowers the value and any other raises it.
    const int32_t step = delta > 0 ? -Step() : Step();
    SetScaledValue(double(m_nValue.load() + step) / m_nScale.load(), true);
}

double CSliderSprite::DragValue(int32_t x) const {
    // Measured from the press rather than from the last move, so rounding does not build up. With
    // a range of 1000, a track of 100 pixels and scale 10, 15 pixels to the right add 150 raw
    // units, or 15 shown.
    return m_dDragStartValue + double(x - m_nDragStartX) * (double(m_nMax.load()) - m_nMin.load()) /
                                   TrackRect().Width() / m_nScale.load();
}

void CSliderSprite::OnLButtonDown(plat::Point point, uint32_t flags) {
    if (!m_bEnabled)
        return;
    // The buttons come first, then the thumb, then the bare track, so a press is used only once.
    if (ForwardToButton(&CMessageSprite::OnLButtonDown, point, flags))
        return;
    const plat::Rect track = TrackRect();
    // This also keeps DragValue from dividing by zero, since a drag can start only below this
    // line.
    if (track.Width() <= 0)
        return;  // too narrow to drag or jump
    if (RectContains(ThumbRect(), point)) {
        m_bDragging = 1;
        m_nDragStartX = point.x;
        m_dDragStartValue = GetScaledValue();
        return;
    }
    const int32_t travel = track.Width() - ThumbWidth();
    if (travel <= 0 || !RectContains(track, point))
        return;
    const int64_t range = int64_t(m_nMax.load()) - m_nMin.load();
    // Half the thumb is taken off so that its centre lands under the pointer. With the track at
    // 20, a thumb of 20, travel 100 and range 1000, a click at 80 gives 50 pixels, or 500. Clicks
    // near the ends can fall outside the limits, which SetScaledValue corrects.
    const int64_t raw = m_nMin.load() + int64_t(point.x - ThumbWidth() / 2 - track.left) * range / travel;
    SetScaledValue(double(raw) / m_nScale.load(), true);
}

void CSliderSprite::EndDrag(int32_t x) {
    m_bDragging = 0;
    // The last pointer position is applied before reporting, so the parent gets the final value
    // even if no move preceded the release.
    SetScaledValue(DragValue(x), true);
    SetHandCursor(false);
}

void CSliderSprite::OnMouseMove(plat::Point point, uint32_t flags) {
    const bool inside = point.x >= 0 && point.y >= 0 && point.x < Width() && point.y < Height();
    // Leaving the slider ends the drag at the point of exit. This has to come before the base
    // handler, so that a loss of capture there finds no drag left to report.
    if (m_bDragging && !inside)
        EndDrag(point.x);
    CMoveOverSprite::OnMouseMove(point, flags);
    if (!m_bEnabled)
        return;
    if (m_bDragging) {
        // Rounds and limits as SetScaledValue does, but sends no report, so the parent hears of a
        // drag only when it ends.
        const double raw = std::round(DragValue(point.x) * m_nScale.load());
        const int32_t value = int32_t(std::clamp<double>(raw, m_nMin.load(), m_nMax.load()));
        if (value != m_nValue.load()) {
            m_nValue = value;
            UpdateValueLabel();
            m_bDirty = 1;
        }
    }
    // Over a button the cursor is left for that button to choose.
    if (!ChildFromPoint(point))
        SetHandCursor(m_bDragging || RectContains(ThumbRect(), point));
}

void CSliderSprite::OnLButtonUp(plat::Point point, uint32_t flags) {
    if (!m_bEnabled)
        return;
    if (m_bDragging) {
        EndDrag(point.x);
        return;
    }
    ForwardToButton(&CMessageSprite::OnLButtonUp, point, flags);
}

bool CSliderSprite::ForwardToButton(void (CMessageSprite::*handler)(plat::Point, uint32_t), plat::Point point,
                                    uint32_t flags) {
    CMessageSprite* child = ForwardTarget(point);
    if (!child)
        return false;
    // The slider holds the capture while hovered; a button that has not taken
    // it yet (the pointer came straight from another button) gets the press
    // from here, one that has gets it from the window.
    const auto& captured = m_pWindow ? m_pWindow->CaptureStack() : std::vector<CMessageSprite*>{};
    if (std::find(captured.begin(), captured.end(), child) == captured.end())
        (child->*handler)(point, flags & ~kCapturedEvent);
    // True even when the handler was not called from here: the event belongs to the button, and
    // the slider must not take it for a click on its track.
    return true;
}

void CSliderSprite::OnCaptureLost() {
    if (!m_bDragging)
        return;
    // No pointer position comes with this call, so the value of the last move stands and is
    // reported as final.
    m_bDragging = 0;
    UpdateValueLabel();
    Report();
}

void CSliderSprite::SetHandCursor(bool hand) {
    if (!m_pWindow || !m_pWindow->Wnd())
        return;
    const plat::CCursor* cursor = nullptr;
    if (hand)
        cursor = UIResources().cursor ? UIResources().cursor.get() : plat::CCursor::System(plat::IDC_HAND);
    m_pWindow->Wnd()->SetCursor(cursor);
}

bool CSliderSprite::OnSetCursor(plat::Point point) {
    if (ChildFromPoint(point))
        return CMoveOverSprite::OnSetCursor(point);
    SetHandCursor(m_bEnabled && (m_bDragging || RectContains(ThumbRect(), point)));
    return true;
}

// ------------------------------------------------------------------ drawing

bool CSliderSprite::Draw(uint32_t now) {
    const bool faded = CMoveOverSprite::Draw(now);
    if (!m_bDirty.load() || !m_backBuffer.HasPixels())
        return faded;
    Bitmap32* back = &m_backBuffer;
    std::memset(back->pixels, 0, size_t(back->byteSize));
    const int32_t trackWidth = Width() - 45;
    if (trackWidth > 0 && m_barSkin.HasPixels()) {
        // The stretched bar is kept between frames and rebuilt only when the slider's width
        // changes.
        if (!m_track.HasPixels() || int32_t(m_track.width) != trackWidth || m_track.height != 20) {
            ReleasePixels(&m_track);
            if (m_track.Create(uint32_t(trackWidth), 20))
                StretchNineSlice(&m_track, &m_barSkin, 25, 5);
        }
        AlphaBlendOnto(back, &m_track, 0, 0, true, nullptr, m_bEnabled ? 256 : 128);
    }
    const plat::Rect track = TrackRect(), thumb = ThumbRect();
    // The highlight runs from the start of the track to the middle of the thumb.
    const int32_t filledEnd = thumb.left + ThumbWidth() / 2, filled = filledEnd - track.left;
    for (int32_t y = 3; y <= 16 && y < int32_t(back->height); ++y) {
        uint32_t* row = back->Row32(uint32_t(y));
        for (int32_t x = std::max(track.left, 0); x < filledEnd && x < int32_t(back->width); ++x) {
            // The strength rises from 0 at the left to just under 128 at the thumb: with 64 pixels
            // filled, the one at 32 gets 64. The divisor is at least 1 for an empty fill.
            const uint32_t a = uint32_t((x - track.left) * 128 / std::max(filled, 1));
            uint32_t p = std::max(row[x] >> 24, a) << 24;
            for (int shift = 0; shift < 24; shift += 8) {
                const uint32_t c = (row[x] >> shift) & 0xFF;
                // Moves the channel towards white by a / 255 of what is left: 100 with strength 64
                // becomes 100 + 38 = 138.
                p |= (c + (255 - c) * a / 255) << shift;
            }
            row[x] = p;
        }
    }
    // A disabled slider shows no thumb, only the half-faded bar and its highlight.
    if (m_bEnabled && m_thumb.HasPixels())
        AlphaBlendOnto(back, &m_thumb, thumb.left, 3, true, nullptr, 256);
    MarkAllDirty();
    return true;
}
