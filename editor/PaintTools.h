// The paint tool family: repair, red-eye, free paint and camera share the
// paint tool's base, which names their settings. Stand-ins until they are
// built: they refuse to become current.
#pragma once

#include <cstddef>

#include "editor/Tool.h"
#include "platform/Text.h"

constexpr size_t kPaintSettingsNameUnits = 32;

class CPaintTool : public CTool {
public:
    explicit CPaintTool(const char16_t* settingsName) {
        plat::StrCopy(m_szSettingsName, kPaintSettingsNameUnits, settingsName);
    }
    int32_t Activate() override { return 0; }

    char16_t m_szSettingsName[kPaintSettingsNameUnits] = {};  // names the tool's settings values
};

class CRepairTool : public CPaintTool {
public:
    CRepairTool() : CPaintTool(u"Repair") {}
};
class CRedeyeTool : public CPaintTool {
public:
    CRedeyeTool() : CPaintTool(u"Redeye") {}
};
class CFreePaintTool : public CPaintTool {
public:
    CFreePaintTool() : CPaintTool(u"FreePaintTool") {}
};
class CCameraTool : public CPaintTool {
public:
    CCameraTool() : CPaintTool(u"CameraTool") {}
};
