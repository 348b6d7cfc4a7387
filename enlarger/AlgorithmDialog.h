// The base of every dialog that runs an operation on the algorithm thread, and
// its plain member, the modal progress dialog (RunWithProgress).
//
// A dialog acts only on the runs it handed over itself: the algorithm thread
// sends a run's progress and completion to the receiver it was started with,
// and a run counts as the dialog's own only while the dialog is its bound
// receiver, so a busy thread running another owner's operation is waited
// for, never cancelled.
//
// User-interface thread, except DrawProgress (render thread, in Draw).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "imagecore/PixelRecords.h"
#include "ui/DialogSprite.h"

class CAlgorithm;
class CRenderWindow;
class CUndoHistory;
class CZKDoc;

// Waits until the algorithm thread is idle; with a window the wait keeps
// presenting (CWindow::Sleep).
void WaitForAlgorithmIdle(CRenderWindow* window);
// The algorithm thread is busy with a run handed over by this owner.
bool OwnRunBusy(const CSprite* owner);

class CAlgorithmDialog : public CDialogSprite {
public:
    CAlgorithmDialog() = default;

    int32_t OnSpriteMessage(SpriteMessage* message) override;
    // Hands the operation to the algorithm thread (see StartOwnRun).
    virtual void StartRun() {}
    // A run of this dialog has ended; result 0 is a failure.
    virtual void OnRunDone(int32_t requestId, int32_t result) { (void)requestId, (void)result; }
    // The progress bar into the back buffer (under the sprite's lock).
    virtual void DrawProgress();
    // No page of the program is a document page, so there is no document.
    virtual CZKDoc* GetDocument() { return nullptr; }

    bool BindDocument();
    // Reads the controls, then starts at once when the thread is idle,
    // schedules a restart when this dialog's own run is busy, or waits for
    // another owner's run to end and then starts.
    void Rerun();
    // Hands an operation over as this dialog's run; its messages come here.
    int StartOwnRun(CAlgorithm* op, Bitmap64* source, Bitmap64* target, void* params, int32_t requestId);

    // --- fields ---
    int32_t m_bRestartPending = 0;
    std::atomic<int32_t> m_nPercent{0};
    std::atomic<int32_t> m_bProgressChanged{0};
    CZKDoc* m_pDoc = nullptr;
    CUndoHistory* m_pHistory = nullptr;
    plat::Rect m_progressRect;
    int32_t m_bRecordHistory = 1;
};

class CProgDlg : public CAlgorithmDialog {
public:
    static constexpr int32_t kTemplate = 160;
    static constexpr int32_t kWidth = 300;
    static constexpr int32_t kHeight = 70;

    CProgDlg(CAlgorithm* op, void* params, const char16_t* caption, Bitmap64* picture);
    ~CProgDlg() override;

    bool Draw(uint32_t now) override;
    bool OnInitDialog() override;
    void OnCancel() override;
    // Enter neither ends the dialog nor counts as success.
    void OnOK() override {}
    void StartRun() override;
    void OnRunDone(int32_t requestId, int32_t result) override;

    CAlgorithm* m_pOperation = nullptr;
    void* m_pParams = nullptr;
    std::u16string m_caption;
    Bitmap64* m_pSource = nullptr;
    OwnedBitmap64 m_backup;
    Bitmap64* m_pPicture = nullptr;

private:
    // Waits for this dialog's run to end and stops listening.
    void Finish(int32_t code);
};

// Runs the operation on the picture (null: the bound document's current
// layer) under the progress dialog, as the window's long work (a close
// meanwhile is kept, CLongWorkScope). True when the run succeeded; the picture
// then holds the operation's output. Failure restores the picture; a cancel
// leaves what the stopped operation wrote.
bool RunWithProgress(CAlgorithm* op, void* params, const char16_t* caption, Bitmap64* picture);

// Where the mask is partly selected, the operation's pixels are mixed back
// towards the backup: mask 255 keeps the output, 0 the backup, others blend
// B, G and R. Only for an unchanged pixel count and a mask of the document's size.
void BlendThroughMask(CProgDlg* dialog, const Plane8* mask);
// The same rule for any result and backup of the document (the filter preview's).
void BlendThroughMask(const CZKDoc& doc, Bitmap64& picture, const Bitmap64& backup, const Plane8& mask);
