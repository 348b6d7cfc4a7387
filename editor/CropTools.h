// The crop tool and the transform tool built on it. Stand-ins until they are
// built: they refuse to become current.
#pragma once

#include "editor/Tool.h"

class CCropTool : public CTool {
public:
    int32_t Activate() override { return 0; }
};

class CTransTool : public CCropTool {};
