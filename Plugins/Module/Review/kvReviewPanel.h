#pragma once

#include "kvReviewTool.h"

#include <kvdReviewNote.h>

#include <QPointer>
#include <QWidget>

#include <memory>

namespace Ui {
class kvReviewPanel;
}
class QAction;
class QMenu;
class QModelIndex;
class kvReviewBcfTransfer;
struct kvBcfOptions;
class kvReviewNoteFilter;
class kvReviewNoteModel;
class kvReviewSessionService;
class kvSessionService;
class kvViewService;

// The Review panel: the notes (list with a filter, one shown whole), the
// tools that add a note at a picked point (N) and measure between two (M),
// Esc to cancel, and the measurements everyone sees. Pins and lines go to
// the view. Without a notes service it shows itself disabled and says why.
class kvReviewPanel : public QWidget
{
    Q_OBJECT
public:
    // Any service may be null; the panel offers what the others allow.
    kvReviewPanel(kvReviewSessionService* notes, kvViewService* view, kvSessionService* session,
                  QWidget* parent = nullptr);
    ~kvReviewPanel() override;

    // The largest snapshot a note carries (pixels).
    static QSize snapshotSize() { return QSize(800, 600); }

    kvReviewTool::Mode toolMode() const { return m_tool.mode(); }
    QString selectedNoteId() const;
    void selectNote(const QString& noteId);

    QAction* addNoteAction() const { return m_addNote; }
    QAction* measureAction() const { return m_measure; }
    QAction* cancelAction() const { return m_cancel; }
    QMenu* notesMenu() const { return m_menu; }
    QAction* importBcfAction() const { return m_importBcf; }
    QAction* exportBcfAction() const { return m_exportBcf; }
    // The file transfer in progress, if any (tests wait for it).
    kvReviewBcfTransfer* bcfTransfer() const { return m_transfer; }

public slots:
    void startAddNote();
    void startMeasure();
    void cancelTool();
    void goToNote(const QString& noteId);
    // Ask for a BCF file and read its topics into the notes (the session's
    // when in one), or write the notes to one.
    void importBcf();
    void exportBcf();

private:
    // Selects the note again after a change; `reveal` shows all notes when
    // the filter hides it.
    void reselect(const QString& noteId, bool reveal);
    void reloadNotes();
    void noteChanged(const kvdReviewNote& note);
    void noteRemoved(const QString& noteId);
    void reloadMeasurements();
    void modelClicked(const QVector3D& point);
    void pinClicked(const QString& owner, const QString& pinId);
    // Asks for title and text, then hands the note to the service.
    void placeNote(const QVector3D& point);
    void showSelected();
    void updatePins();
    void updateTool();
    void updateAvailability();
    void showMessage(const QString& message);
    // Whether the local participant may edit, delete and keep measurements on it.
    bool isOwn(const kvdReviewNote& note) const;
    void editNote(const QString& noteId);
    void deleteNote(const QString& noteId);
    void keepMeasurement();
    void removeMeasurement();
    QString chosenMeasurementId() const;
    kvBcfOptions bcfOptions() const;
    void bcfImported(const QString& path, bool ok, const QVector<kvdReviewNote>& notes, const QString& error);
    void bcfExported(const QString& path, bool ok, const QString& error);

    std::unique_ptr<Ui::kvReviewPanel> m_ui;
    QPointer<kvReviewSessionService> m_notes;
    QPointer<kvViewService> m_view;
    QPointer<kvSessionService> m_session;
    kvReviewNoteModel* m_model = nullptr;
    kvReviewNoteFilter* m_filter = nullptr;
    kvReviewTool m_tool;
    QAction* m_addNote = nullptr;
    QAction* m_measure = nullptr;
    QAction* m_cancel = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_importBcf = nullptr;
    QAction* m_exportBcf = nullptr;
    kvReviewBcfTransfer* m_transfer = nullptr;
    QString m_transferPath;
    QVector<kvdReviewMeasurement> m_measurements;
    // The note this panel added last, until the session has it.
    QString m_awaitedNote;
    // The note dialog is open: a second click must not open another.
    bool m_asking = false;
};
