// An album page on a test window over folders made by the test: a Desktop
// and a Documents folder (Pictures is missing), a favourite, and a mount
// table of "/" and a removable stick mounted inside the test's folder. The
// special folders, the favourites, config.dat and the mounts are the test's
// for its life.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "album/AlbumPage.h"
#include "album/support/FakeMounts.h"
#include "platform/Text.h"
#include "shell/AppData.h"
#include "support/TempFolder.h"
#include "ui/support/ControlsFixture.h"
#include "ui/support/ScriptedMessageBoxes.h"

namespace albumtest {

// Builds a fixture in which an album page runs on folders, environment variables, favourites, a
// config path and mounts that belong to the test. SetUp prepares these but creates no page; a test
// calls MakeAlbum first, and the navigation and lookup helpers then read the tree through the
// page, so they need it to exist. TearDown removes the page and puts the AppData values back,
// while the environment and the mount source return when the fixture's members are destroyed.
class CSavedEnv {
public:
    CSavedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied at once, because the setenv below may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv(name))
            old_ = old, had_ = true;
        setenv(name, value.c_str(), 1);
    }
    ~CSavedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the fixture passes string
    // literals.
    const char* name_;
    std::string old_;
    // Tells a variable that was unset from one set to an empty string, so the destructor unsets
    // only the former.
    bool had_ = false;
};

class FolderFixture : public uitest::ControlsFixture {
protected:
    void SetUp() override {
        ControlsFixture::SetUp();
        // The path home/x/Desk is a string prefix of home/x/Desktop without being its parent.
        for (const char* f : {"home/x/Desktop/Trips", "home/x/Desk", "home/x/Documents", "fav/inside", "stick/photos"})
            std::filesystem::create_directories(root / f);
        env.push_back(std::make_unique<CSavedEnv>("ORBISCA_DESKTOP_DIR", root / "home/x/Desktop"));
        env.push_back(std::make_unique<CSavedEnv>("ORBISCA_DOCUMENTS_DIR", root / "home/x/Documents"));
        // This folder is not among those created above, so the variable names a path that does not
        // exist.
        env.push_back(std::make_unique<CSavedEnv>("ORBISCA_PICTURES_DIR", root / "pictures-missing"));
        saved.favourites = AppData().favourites;
        plat::StrCopy(saved.configPath, std::size(saved.configPath), AppData().configPath);
        plat::StrCopy(AppData().configPath, std::size(AppData().configPath), Path("config.dat"));
        AppData().favourites.clear();
        AppData().currentFolder[0] = 0;
        FavouriteEntry fav{};
        plat::StrCopy(fav.name, std::size(fav.name), u"Fav");
        plat::StrCopy(fav.path, std::size(fav.path), Path("fav/"));
        AppData().favourites.push_back(fav);
        // Added to the list directly rather than through Add, so the changed flag stays false.
        mounts.mounts.push_back({Path("stick/"), u"STICK", plat::MountKind::kRemovable});
    }
    void TearDown() override {
        // The album is null when a test never called MakeAlbum.
        if (album) {
            album->Detach();
            album->Release(0);
            album.reset();
        }
        AppData().favourites = saved.favourites;
        plat::StrCopy(AppData().configPath, std::size(AppData().configPath), saved.configPath);
        AppData().currentFolder[0] = 0;
        ControlsFixture::TearDown();
    }
    void MakeAlbum() {
        album = std::make_unique<CSAlbumPage>(u"Album");
        // A failed assertion leaves only MakeAlbum, not the calling test; the album is already
        // set, so TearDown still releases it.
        ASSERT_TRUE(album->Create(page.get(), nullptr, 7, plat::Rect{0, 0, 1000, 600}, 1));
        page->AddChild(album.get());
        album->SetRect(0, 0, 1000, 600);
        album->m_list.m_bAnimatePositions = 0;
        ASSERT_TRUE(Folders().InitFolderTree());
    }
    CSFolderPage& Folders() { return album->m_folderPage; }
    std::u16string Path(const std::string& relative) const { return plat::FromUtf8(root / relative); }
    // Goes there through the tree and lets the selection arrive; the current node.
    CFolderNode* Go(const std::u16string& path) {
        if (!Folders().GoToPath(path))
            return nullptr;
        driver->Frame();
        return Folders().CurrentNode();
    }
    // Climbs until Parent() is null; a null node gives null.
    static CFolderNode* TopOf(CFolderNode* node) {
        while (node && node->Parent())
            node = node->Parent();
        return node;
    }
    CFolderNode* TopLevel(const std::u16string& segment) {
        for (size_t i = 0; i < Folders().m_root.children.size(); ++i)
            if (Folders().m_root.Child(i)->segment == segment)
                return Folders().m_root.Child(i);
        return nullptr;
    }
    std::vector<std::u16string> ChildNames(const CFolderNode& node) const {
        std::vector<std::u16string> out;
        for (size_t i = 0; i < node.children.size(); ++i)
            out.emplace_back(node.Child(i)->text);
        return out;
    }
    // An existing file is overwritten; the parent folder must already exist, since opening a
    // stream creates none and a failure goes unreported.
    static void Touch(const std::string& path) { std::ofstream(path) << "x"; }

    TempFolder root;
    CFakeMounts mounts;
    uitest::CScriptedMessageBoxes boxes;
    // Held by pointer because a copied CSavedEnv would restore the variable when the first copy
    // died.
    std::vector<std::unique_ptr<CSavedEnv>> env;
    struct {
        std::vector<FavouriteEntry> favourites;
        char16_t configPath[1024] = {};
    } saved;
    std::unique_ptr<CSAlbumPage> album;
};

}  // namespace albumtest
