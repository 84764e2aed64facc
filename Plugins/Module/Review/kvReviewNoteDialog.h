#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class kvReviewNoteDialog;
}

// Asks for a note's title and text, for a new note or the author's edit.
// OK needs a title; both are held to the sizes a session takes.
class kvReviewNoteDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int MaximumTitleLength = 200;
    static constexpr int MaximumTextLength = 10000;

    explicit kvReviewNoteDialog(QWidget* parent = nullptr);
    ~kvReviewNoteDialog() override;

    void setTitle(const QString& title);
    void setText(const QString& text);
    // Trimmed, and no longer than the limits.
    QString title() const;
    QString text() const;

private:
    void updateState();

    std::unique_ptr<Ui::kvReviewNoteDialog> m_ui;
};
