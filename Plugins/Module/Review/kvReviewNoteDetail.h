#pragma once

#include <kvdReviewNote.h>

#include <QWidget>

#include <memory>

namespace Ui {
class kvReviewNoteDetail;
}

// One note whole: title, author, time, status, text, snapshot, kept
// measurements and comments, with what can be done to it. Edit and Delete are
// offered to its author only. It only asks; the panel acts.
class kvReviewNoteDetail : public QWidget
{
    Q_OBJECT
public:
    explicit kvReviewNoteDetail(QWidget* parent = nullptr);
    ~kvReviewNoteDetail() override;

    // `own`: the local participant wrote it. A null note shows none.
    void showNote(const kvdReviewNote* note, bool own);
    QString noteId() const { return m_note.id; }
    bool hasNote() const { return !m_note.id.isEmpty(); }
    // Whether the actions can be used at all (a notes service is there).
    void setActionsEnabled(bool enabled);

signals:
    void goToRequested(const QString& noteId);
    void statusChangeRequested(const QString& noteId, kvdReviewNote::Status status);
    void editRequested(const QString& noteId);
    void deleteRequested(const QString& noteId);
    void commentRequested(const QString& noteId, const QString& text);

private:
    void updateButtons();
    void sendComment();

    std::unique_ptr<Ui::kvReviewNoteDetail> m_ui;
    kvdReviewNote m_note;
    bool m_own = false;
    bool m_actionsEnabled = true;
};
