// The file dialogs: save as, open (several files) and choose a folder, as a
// service the program installs. The program's own drawn dialog is one
// service; tests and the test driver install a scripted one. The wrappers
// below hold what every service shares: the default extension and the
// question before a file is replaced.
//
// Filter texts are "description|pattern|description|pattern..." where a
// pattern may list several, separated by ';' ("*.jpg;*.jpeg"); patterns
// match file names without regard to case.
//
// User-interface thread only.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

struct FileFilter {
    std::u16string description;
    std::vector<std::u16string> patterns;  // "*.jpg", "*.*"
};

// The pairs of a filter text; a description without a pattern is dropped.
std::vector<FileFilter> ParseFileFilter(std::u16string_view text);
// Whether the file name (not a path) matches one of the patterns ('*' and
// '?' wildcards, without regard to case). No patterns match everything.
bool MatchesFileFilter(std::u16string_view name, const FileFilter& filter);
// The name with ".ext" appended when it has no extension; an empty default
// leaves it as it is.
std::u16string WithDefaultExtension(std::u16string_view path, std::u16string_view defaultExt);
// The extension a file type gives a name: that of its first pattern "*.ext"
// (lower case), empty for a pattern with wildcards in the extension ("*.*").
std::u16string FilterExtension(const FileFilter& filter);

struct SaveAsRequest {
    std::u16string initialName;  // may hold a folder; no folder: the current one
    std::u16string defaultExt;   // without the dot; empty: none
    std::u16string filter;
    bool askOverwrite = false;
    size_t filterIndex = 0;  // the file type chosen first
};

class IFileDialogService {
public:
    virtual ~IFileDialogService() = default;
    // The path the user chose, as typed, and the file type chosen (the
    // wrapper adds the extension); false on Cancel.
    virtual bool SaveAs(const SaveAsRequest& request, std::u16string& path, size_t& filterIndex) = 0;
    // Full paths of one or more existing files; false on Cancel.
    virtual bool Open(std::u16string_view filter, std::u16string_view startFolder, bool several,
                      std::vector<std::u16string>& paths) = 0;
    // A folder; false on Cancel.
    virtual bool ChooseFolder(std::u16string_view title, std::u16string_view startFolder, std::u16string& folder) = 0;
};

// The installed service (null: every dialog answers Cancel); returns the
// previous one. The caller keeps the service alive while it is installed.
IFileDialogService* SetFileDialogService(IFileDialogService* service);

// Save as: the chosen path; a name without an extension gets that of the
// chosen file type, else the default extension. With askOverwrite an existing
// file is asked about ("Askoverwrite", Yes/No); No asks for another name.
// False on Cancel.
bool ShowSaveAs(const SaveAsRequest& request, std::u16string& path);
bool ShowOpenFiles(std::u16string_view filter, std::u16string_view startFolder, bool several,
                   std::vector<std::u16string>& paths);
bool ShowChooseFolder(std::u16string_view title, std::u16string_view startFolder, std::u16string& folder);

// A service for tests and the test driver: records every request and gives
// the queued answers, oldest first; an empty queue answers Cancel. Installed
// for its life.
class CScriptedFileDialogs : public IFileDialogService {
public:
    CScriptedFileDialogs();
    ~CScriptedFileDialogs() override;
    CScriptedFileDialogs(const CScriptedFileDialogs&) = delete;
    CScriptedFileDialogs& operator=(const CScriptedFileDialogs&) = delete;

    bool SaveAs(const SaveAsRequest& request, std::u16string& path, size_t& filterIndex) override;
    bool Open(std::u16string_view filter, std::u16string_view startFolder, bool several,
              std::vector<std::u16string>& paths) override;
    bool ChooseFolder(std::u16string_view title, std::u16string_view startFolder, std::u16string& folder) override;

    std::deque<std::u16string> saveAnswers;
    // The file type chosen with each save answer; none left: the request's.
    std::deque<size_t> saveTypeAnswers;
    std::deque<std::vector<std::u16string>> openAnswers;
    std::deque<std::u16string> folderAnswers;
    std::vector<SaveAsRequest> saveRequests;
    std::vector<std::u16string> openFilters;
    std::vector<std::u16string> folderTitles;

private:
    IFileDialogService* previous_ = nullptr;
};
