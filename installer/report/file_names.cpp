/*
 * Turns operator-chosen names into file names by delegating to ReplaceNonNameCharacters with '_'.
 */
#include "report/file_names.h"

#include "common/utf8.h"

namespace brenlo::report {

std::string SanitizeFileName(std::string_view text) { return ReplaceNonNameCharacters(text, '_'); }

}  // namespace brenlo::report
