// Holds what the render thread holds while it draws a sprite: the window's
// frame lock (when the sprite has a window), then the sprite's own lock. User-
// interface code that changes what a Draw reads takes it, so it keeps the lock
// order (frame lock first) and never races with the frame being composed.
#pragma once

#include "ui/Sprite.h"

class CDrawLock {
public:
    explicit CDrawLock(CSprite* sprite) : frame_(sprite->FrameLock()), own_(sprite->m_lock) {
        if (frame_)
            frame_->Lock();
        own_.Lock();
    }
    ~CDrawLock() {
        own_.Unlock();
        if (frame_)
            frame_->Unlock();
    }
    CDrawLock(const CDrawLock&) = delete;
    CDrawLock& operator=(const CDrawLock&) = delete;

private:
    plat::CRecursiveLock* frame_;
    plat::CRecursiveLock& own_;
};
