// Why a photo was left as it was, in the user's words: the one home of the
// texts of the refusals of a save (StagedSaveResult), of an edit of a photo's
// own metadata (MetadataEditRefusal) and of a lossless turn
// (LosslessTurnRefusal), one text per outcome. Each text names the photo and
// says what the photo has or what happened to it, never more than the
// outcome knows. A new outcome gets its words here, in its own case.
//
// User-interface thread (the string table).
#pragma once

#include <string>
#include <string_view>

enum class StagedSaveResult;
enum class MetadataEditRefusal;
enum class LosslessTurnRefusal;

// A save refused for the photo's sake: another program replaced, removed or
// wrote it since it was read, or a save of it cut short was put back since;
// it is read-only; another program holds it locked; or refused for the data
// folder's sake, with its cause (errno): the folder could not note the write
// in place the photo needs. Empty for any other result.
std::u16string SaveRefusalText(StagedSaveResult result, std::u16string_view name, int cause);
// An edit of the photo's own metadata refused for what the photo holds;
// empty for kNone.
std::u16string EditRefusalText(MetadataEditRefusal why, std::u16string_view name);
// A change of the photo's data (its EXIF fields, a tag) that was not written,
// in the words of its first reason: the save's refusal, the edit's, then the
// system's cause (errno, 0 for none). Empty when none of them gave a reason.
std::u16string PhotoNotWrittenText(StagedSaveResult result, std::u16string_view name, int cause,
                                   MetadataEditRefusal why);
// A photo not turned without loss, or turned without its thumbnail
// (kThumbnailDropped); `cause` is the system's reason for a photo that could
// not be written (errno, 0 for none).
std::u16string TurnRefusalText(LosslessTurnRefusal why, std::u16string_view name, int cause);
