#include "enlarger/EnlargerLinks.h"

#include "enlarger/EnlargerPage.h"

bool AddEnlargerFrames(CEnlargerPage&) { return true; }

EnlargeOptions ReadEnlargeOptions(const CEnlargerPage& page) { return page.m_options; }

void ResetSizeFrame(CEnlargerPage&, int32_t, int32_t) {}

void CloseEnlargerPage(CSTabPage*) {}

void ExportExchangeResult(const Bitmap64*) {}
