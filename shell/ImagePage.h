// The page that holds one opened picture, as the shell sees it: the enlarger
// (a folder above this one) implements it and registers a factory, through
// which OpenImagePage makes every picture tab. Pages of this kind carry the
// filter-page bit (kPageFilter) in their flags.
//
// User-interface thread only.
#pragma once

#include <cstdint>

class CSTabPage;
class CZKDoc;

class IImagePage {
public:
    virtual ~IImagePage() = default;
    // The tab page itself; the tab frame owns it once added.
    virtual CSTabPage* TabPage() = 0;
    // The page's document, which OpenImagePage loads or copies into.
    virtual CZKDoc* PageDocument() = 0;
    // The window's page mode (0 normal, above 0 a host exchange mode).
    virtual void SetPageMode(int32_t mode) = 0;
    // Reads the picture file's metadata into the page.
    virtual void ReadPageExif(const char16_t* path) = 0;
    // The page's close question: 0 keeps the page. Stops the page's own run
    // and waits for it before saying yes.
    virtual int32_t QueryClose() = 0;
};

// Makes a page with the title (not yet created as a sprite); null on failure.
using ImagePageFactory = IImagePage* (*)(const char16_t* title);

// Registers the factory; returns the previous one (null: none).
ImagePageFactory RegisterImagePageFactory(ImagePageFactory factory);
ImagePageFactory CurrentImagePageFactory();
