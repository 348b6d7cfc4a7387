// Scheme files (.zkscm): a sequence of records, each a length, a step type
// and the step's data, with no header. The program reads them from the folder
// "Schemes" of the program folder; it never writes them (SaveScheme serves
// the tests and the build-time compiler of the sample schemes).
#pragma once

#include <cstdint>

#include "filters/SchemeSteps.h"

// A record holds at most this many bytes after its length word.
constexpr uint32_t kSchemeRecordLimit = 65536;
// Reading stops after this many records: a scheme is a short list, and a
// large file of tiny records must not fill the memory with steps.
constexpr uint32_t kSchemeStepLimit = 4096;

// Appends the records of the file to the list (not emptied first), stores the
// path (with '/' separators) and the title (the file name without folder and
// extension) and clears the nothing-to-run flag. A record that breaks the
// format (length below 6 or above the limit, data beyond the record, cut
// short) ends the list; the records before stand. Addresses a step's data
// hold in memory are zeroed. 1 when the file could be opened, else 0 with the
// list unchanged. `\` in the path is read as `/`.
int32_t LoadScheme(SchemeStepList* list, const char16_t* path);

// Writes the steps as records of length 6 + D. 1 on success, 0 on failure
// (an existing file is then left as it was).
int32_t SaveScheme(const SchemeStepList* list, const char16_t* path);
