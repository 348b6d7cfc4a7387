// The free crop tool. A stand-in until it is built: it refuses to become current.
#pragma once

#include "editor/Tool.h"

class CFreeCropTool : public CTool {
public:
    int32_t Activate() override { return 0; }
};
