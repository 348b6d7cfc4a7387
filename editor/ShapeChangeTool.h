// The shape change tool. A stand-in until it is built: it refuses to become current.
#pragma once

#include "editor/Tool.h"

class CShapeChangeTool : public CTool {
public:
    int32_t Activate() override { return 0; }
};
