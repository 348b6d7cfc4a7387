// The whole program with the album registered, over a photo folder inside the
// Pictures folder the album opens first (so the tree shows only a few rows,
// whatever else the machine's folders hold).
#pragma once

#include <filesystem>
#include <string>

#include "album/AlbumPage.h"
#include "shell/support/AppFixture.h"

namespace albumtest {

class AlbumAppFixture : public shelltest::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        RegisterAlbum();
        folder = root + "/Pictures/photos";
        std::filesystem::create_directories(folder);
    }
    CSTabFrame* Tabs() { return window ? window->TabFrame() : nullptr; }
    CSAlbumPage* Album() {
        CSTabFrame* tabs = Tabs();
        return tabs && tabs->PageCount() > 0 ? dynamic_cast<CSAlbumPage*>(tabs->Page(0)) : nullptr;
    }

    std::string folder;
};

}  // namespace albumtest
