/*
 * Passes a non-empty path or address to the recorder if one is set, otherwise to GIO as a URI.
 */
#include "platform/DesktopOpen.h"

#include <gio/gio.h>

#include <atomic>

#include "platform/Path.h"
#include "platform/Text.h"

namespace plat {

namespace {

std::atomic<std::vector<std::u16string>*> g_recorder{nullptr};

}  // namespace

void SetDesktopOpenRecorder(std::vector<std::u16string>* record) { g_recorder.store(record); }

bool OpenWithDefaultApplication(std::u16string_view pathOrAddress) {
    if (pathOrAddress.empty())
        return false;
    // Checked before any conversion, so the list receives the caller's text unchanged.
    if (std::vector<std::u16string>* record = g_recorder.load()) {
        record->emplace_back(pathOrAddress);
        return true;
    }
    // A path becomes a file address (escaped by GIO); an address stays as given.
    std::string uri;
    if (pathOrAddress.front() == u'/') {
        GFile* file = g_file_new_for_path(ToNativePath(pathOrAddress).c_str());
        char* text = g_file_get_uri(file);
        uri = text ? text : "";
        g_free(text);
        g_object_unref(file);
    } else {
        uri = ToUtf8(pathOrAddress);
    }
    GError* error = nullptr;
    const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    // GIO allocates the error on failure and the caller must free it; the result comes from the
    // return value.
    if (error)
        g_error_free(error);
    return launched != FALSE;
}

}  // namespace plat
