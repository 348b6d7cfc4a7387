// Where the enlarger page meets the pieces built beside it: its two frames
// (the page's own defaults while they are not built) and the shell's page
// closing and exchange export.
#pragma once

#include <cstdint>

class CEnlargerPage;
class CSTabPage;
struct Bitmap64;
struct EnlargeOptions;

// Creates the size and option frames and adds them to the page's column;
// false when a frame cannot be made.
bool AddEnlargerFrames(CEnlargerPage& page);
// The option frame's settings, or the page's defaults without one.
EnlargeOptions ReadEnlargeOptions(const CEnlargerPage& page);
// After a crop: the size frame takes the new source and target size.
void ResetSizeFrame(CEnlargerPage& page, int32_t width, int32_t height);
// Closes the page's tab (the shell's ClosePage).
void CloseEnlargerPage(CSTabPage* page);
// Writes the exchange result and ends the program (the shell's ExportPsd24).
void ExportExchangeResult(const Bitmap64* result);
