// The selection tools: polygon, freehand, rectangle and ellipse. Stand-ins
// until the selection tools are built: they answer as selection tools and
// refuse to become current.
#pragma once

#include "editor/Tool.h"

class CSelectTool : public CTool {
public:
    uint32_t GetToolClass() override { return kToolClassSelect; }
    int32_t Activate() override { return 0; }
};

class CPolygonSelTool : public CSelectTool {};
class CFreeSelTool : public CPolygonSelTool {};
class CRectSelTool : public CPolygonSelTool {};
class CRoundSelTool : public CRectSelTool {};
