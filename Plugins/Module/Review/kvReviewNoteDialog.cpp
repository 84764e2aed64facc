/*
 * Takes a note's title and text and lets OK through only while both fit. Each edit of either field
 * runs updateState, which sets the length warning and the OK button; callers fill the fields with
 * setTitle and setText, run the dialog and read title() and text() afterwards.
 */
#include "kvReviewNoteDialog.h"

#include "ui_kvReviewNoteDialog.h"

#include <QPushButton>

kvReviewNoteDialog::kvReviewNoteDialog(QWidget* parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::kvReviewNoteDialog>())
{
    m_ui->setupUi(this);
    m_ui->titleEdit->setMaxLength(MaximumTitleLength);
    connect(m_ui->titleEdit, &QLineEdit::textChanged, this, &kvReviewNoteDialog::updateState);
    connect(m_ui->textEdit, &QPlainTextEdit::textChanged, this, &kvReviewNoteDialog::updateState);
    connect(m_ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // No edit has happened yet, so OK is turned off for the empty title here.
    updateState();
}

kvReviewNoteDialog::~kvReviewNoteDialog() = default;

void kvReviewNoteDialog::setTitle(const QString& title)
{
    m_ui->titleEdit->setText(title);
}

void kvReviewNoteDialog::setText(const QString& text)
{
    m_ui->textEdit->setPlainText(text);
}

QString kvReviewNoteDialog::title() const
{
    return m_ui->titleEdit->text().trimmed().left(MaximumTitleLength);
}

QString kvReviewNoteDialog::text() const
{
    return m_ui->textEdit->toPlainText().trimmed().left(MaximumTextLength);
}

void kvReviewNoteDialog::updateState()
{
    const int length = m_ui->textEdit->toPlainText().size();
    const bool tooLong = length > MaximumTextLength;
    m_ui->limitLabel->setText(
        tooLong ? tr("The text is %1 characters long; a note takes %2 at most.").arg(length).arg(MaximumTextLength)
                : QString());
    m_ui->limitLabel->setVisible(tooLong);
    // title() is trimmed, so a title of blanks alone leaves OK off.
    m_ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(!title().isEmpty() && !tooLong);
}
