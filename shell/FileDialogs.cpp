/*
 * Stands between the program and whichever file dialog service is installed, and holds the filter
 * rules. The Show functions treat a missing service, a refusal and an empty answer alike as
 * Cancel, and change the caller's output only on success. ShowSaveAs also completes the extension
 * and asks about overwriting, which may bring the dialog up again. The scripted service takes the
 * installed one's place for its lifetime and answers from queues.
 */
#include "shell/FileDialogs.h"

#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Seams.h"
#include "platform/Text.h"
#include "ui/MessageBoxService.h"
#include "ui/resources/StringTable.h"

namespace {

// Not owned: an installed service must live until another replaces it.
IFileDialogService* g_service = nullptr;

[[maybe_unused]] const bool kFileDialogSeams =
    plat::RegisterSeam("SetFileDialogService", [] { return g_service != nullptr; });

// Keeps empty parts: "a||b" gives three, and an empty text gives one. The parts are views into
// text, which must outlive them.
std::vector<std::u16string_view> Split(std::u16string_view text, char16_t separator) {
    std::vector<std::u16string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == separator) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// '*' any run, '?' one unit; both sides folded.
bool WildMatch(std::u16string_view name, std::u16string_view pattern) {
    size_t n = 0, p = 0, starP = std::u16string_view::npos, starN = 0;
    while (n < name.size()) {
        // Tested before the literal case, so '*' in a pattern is a wildcard even where the name
        // holds a '*' too.
        if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == u'?' || plat::ToLowerChar(pattern[p]) == plat::ToLowerChar(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::u16string_view::npos) {
            // On a mismatch the last '*' takes one more unit and matching resumes behind it. For
            // "a.b.psd" against "*.psd" the first dot matches, 'b' fails against 'p', and the star
            // grows until it covers "a.b".
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Stars left over match nothing at all, so "a*" accepts "a"; "*.*" still needs a dot in the
    // name.
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

}  // namespace

// Takes the parts in pairs: "PSD|*.psd;*.psb|All|*||" gives two filters, the first with two
// patterns. A last part without a partner is ignored.
std::vector<FileFilter> ParseFileFilter(std::u16string_view text) {
    std::vector<FileFilter> filters;
    const std::vector<std::u16string_view> parts = Split(text, u'|');
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty())
            break;  // the closing "||"
        FileFilter filter;
        filter.description = parts[i];
        for (std::u16string_view pattern : Split(parts[i + 1], u';'))
            if (!pattern.empty())
                filter.patterns.emplace_back(pattern);
        // A type without patterns is dropped, so a filter index counts the kept filters, not the
        // pairs in the text.
        if (!filter.patterns.empty())
            filters.push_back(std::move(filter));
    }
    return filters;
}

bool MatchesFileFilter(std::u16string_view name, const FileFilter& filter) {
    if (filter.patterns.empty())
        return true;
    for (const std::u16string& pattern : filter.patterns)
        if (WildMatch(name, pattern))
            return true;
    return false;
}

// "photo" with "psd" becomes "photo.psd", while "photo.png" stays. The default extension comes
// without its dot.
std::u16string WithDefaultExtension(std::u16string_view path, std::u16string_view defaultExt) {
    std::u16string out(path);
    if (!defaultExt.empty() && !plat::PathFileName(path).empty() && plat::PathExtension(path).empty())
        out += u"." + std::u16string(defaultExt);
    return out;
}

// Only the first pattern counts: "*.PSD;*.psb" gives "psd". "*", "*.*" and "*.tar.gz" name no
// single plain extension and give an empty string.
std::u16string FilterExtension(const FileFilter& filter) {
    if (filter.patterns.empty())
        return {};
    const std::u16string_view pattern = filter.patterns.front();
    if (pattern.size() < 3 || pattern.substr(0, 2) != u"*.")
        return {};
    std::u16string ext(pattern.substr(2));
    for (char16_t& c : ext) {
        if (c == u'*' || c == u'?' || c == u'.')
            return {};
        c = plat::ToLowerChar(c);
    }
    return ext;
}

IFileDialogService* SetFileDialogService(IFileDialogService* service) {
    IFileDialogService* previous = g_service;
    g_service = service;
    return previous;
}

bool ShowSaveAs(const SaveAsRequest& request, std::u16string& path) {
    // A copy that carries the user's last type and name into the next round.
    SaveAsRequest ask = request;
    const std::vector<FileFilter> types = ParseFileFilter(request.filter);
    for (;;) {
        std::u16string chosen;
        size_t type = ask.filterIndex;
        if (!g_service || !g_service->SaveAs(ask, chosen, type) || plat::PathFileName(chosen).empty())
            return false;
        // The index may lie outside types: a filter text that parses to nothing leaves types
        // empty, while the service still reports an index.
        const std::u16string typeExt = type < types.size() ? FilterExtension(types[type]) : std::u16string();
        chosen = WithDefaultExtension(chosen, typeExt.empty() ? request.defaultExt : typeExt);
        ask.filterIndex = type;
        // Checked after the extension is added, so the question concerns the path that is
        // returned.
        if (request.askOverwrite && plat::FileExists(chosen)) {
            const char16_t* text = LookupText(u"Askoverwrite");
            if (ShowMessageBox(text ? text : u"Askoverwrite", MB_ICON_QUESTION, MB_BUTTONS_YESNO) != MB_RESULT_YES) {
                ask.initialName = chosen;
                continue;
            }
        }
        path = chosen;
        return true;
    }
}

bool ShowOpenFiles(std::u16string_view filter, std::u16string_view startFolder, bool several,
                   std::vector<std::u16string>& paths) {
    std::vector<std::u16string> chosen;
    if (!g_service || !g_service->Open(filter, startFolder, several, chosen) || chosen.empty())
        return false;
    // The caller asked for one file, so extra paths from the service are dropped.
    if (!several)
        chosen.resize(1);
    paths = std::move(chosen);
    return true;
}

bool ShowChooseFolder(std::u16string_view title, std::u16string_view startFolder, std::u16string& folder) {
    std::u16string chosen;
    if (!g_service || !g_service->ChooseFolder(title, startFolder, chosen) || chosen.empty())
        return false;
    folder = std::move(chosen);
    return true;
}

// Nested instances must end in reverse order, since each puts back the service it found.
CScriptedFileDialogs::CScriptedFileDialogs() { previous_ = SetFileDialogService(this); }
CScriptedFileDialogs::~CScriptedFileDialogs() { SetFileDialogService(previous_); }

// Records the request even when no answer is left. An empty path in the queue scripts a Cancel
// between other answers.
bool CScriptedFileDialogs::SaveAs(const SaveAsRequest& request, std::u16string& path, size_t& filterIndex) {
    saveRequests.push_back(request);
    if (saveAnswers.empty())
        return false;
    path = saveAnswers.front();
    saveAnswers.pop_front();
    filterIndex = request.filterIndex;
    // Types have their own queue; once it is empty, the requested type counts as chosen.
    if (!saveTypeAnswers.empty()) {
        filterIndex = saveTypeAnswers.front();
        saveTypeAnswers.pop_front();
    }
    return !path.empty();
}

bool CScriptedFileDialogs::Open(std::u16string_view filter, std::u16string_view, bool,
                                std::vector<std::u16string>& paths) {
    openFilters.emplace_back(filter);
    if (openAnswers.empty())
        return false;
    paths = openAnswers.front();
    openAnswers.pop_front();
    return !paths.empty();
}

bool CScriptedFileDialogs::ChooseFolder(std::u16string_view title, std::u16string_view, std::u16string& folder) {
    folderTitles.emplace_back(title);
    if (folderAnswers.empty())
        return false;
    folder = folderAnswers.front();
    folderAnswers.pop_front();
    return !folder.empty();
}
