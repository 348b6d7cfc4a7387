// The edit view the editor benchmarks draw in: 1617 x 1081 in the host
// window, its document area 1600 x 1000 under a 40-pixel bar.
#pragma once

#include "bench/HeadlessHost.h"
#include "editor/EditView.h"

namespace bench {

inline bool CreateEditView(HeadlessHost& host, CSEditView& view) {
    if (!view.Create(nullptr, host.window.get(), 1, plat::Rect{0, 0, 1617, 1081}, 1))
        return false;
    view.SetAreaRect(plat::Rect{0, 40, 1600, 1040});
    return true;
}

}  // namespace bench
