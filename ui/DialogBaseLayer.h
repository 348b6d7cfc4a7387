// The base layer: a full-window grey, half-bright picture of the window that
// can lie behind a modal dialog. It never draws; its picture is set from outside.
#pragma once

#include "ui/WindowSprites.h"

class CDialogBaseLayer : public CBaseLayerSprite {
public:
    CDialogBaseLayer();

    bool Update(uint32_t now) override;
    // Copies the image under the window's frame lock (the render thread
    // composes into the window's back buffer); an empty image keeps the old picture.
    void SetImage(const Bitmap32* image) override;
};
