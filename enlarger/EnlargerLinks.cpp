/*
 * Forwards tab closing and exchange export to the shell, returns the page's stored options, and
 * leaves the two frame functions without effect.
 */
#include "enlarger/EnlargerLinks.h"

#include "enlarger/EnlargerPage.h"
#include "shell/ExchangeFile.h"
#include "shell/PageOpen.h"

bool AddEnlargerFrames(CEnlargerPage&) { return true; }

EnlargeOptions ReadEnlargeOptions(const CEnlargerPage& page) { return page.m_options; }

void ResetSizeFrame(CEnlargerPage&, int32_t, int32_t) {}

void CloseEnlargerPage(CSTabPage* page) { ClosePage(page); }

void ExportExchangeResult(const Bitmap64* result) { ExportPsd24(result); }
