// What the main window makes through the photo album (a folder above this
// one), which registers these at start-up: the main tab strip, the album tab
// and its folder tree. Until it does, the strip is a plain tab frame and
// there is no album tab.
//
// User-interface thread.
#pragma once

class CSTabFrame;
class CSTabPage;
struct StartupNews;

struct AlbumHooks {
    // The main tab strip, not yet created; null fails the start.
    CSTabFrame* (*makeMainTabFrame)() = nullptr;
    // The album tab with its title, not yet created; null fails the start.
    CSTabPage* (*makeAlbumPage)(const char16_t* title) = nullptr;
    // Builds the album's folder tree at the end of the start; false fails it.
    bool (*initFolderTree)(CSTabPage* album) = nullptr;
    // Shows the service's start-up news on the album tab.
    void (*showServerNews)(CSTabPage* album, const StartupNews& news) = nullptr;
};

AlbumHooks& MainAlbumHooks();
