// A JPEG coded again as shown in another orientation, from its own samples:
// the turn of a picture whose edge blocks cannot move whole. The samples are
// decoded in the file's own colour space (no conversion), walked into the
// orientation and coded again with the file's own quantisation tables and
// sampling (turned with the picture, as a turn without loss turns them), in
// its scan mode, after every marker segment the file has (EXIF, XMP, the
// profile, an MP segment) as it has it. The loss is that of one more coding
// at the picture's own quality.
//
// Untrusted bytes: the decode's floors and budget hold (JpegScanWatch.h), and
// any warning of the library (data missing, a damaged segment) refuses the
// picture rather than coding what it made up. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The picture of `jpeg` as an EXIF orientation (1 to 8) shows it, into
// `out`. False, `out` empty, when the file cannot be decoded whole, is of
// more than 8 bits or more than four components, or would take more than the
// decode budget.
bool ReencodeJpegOriented(const uint8_t* jpeg, size_t size, int orientation, std::vector<uint8_t>* out);
