/*
 * Shows one review note with its snapshot, measurements and comments, and turns the user's clicks
 * into requests. showNote copies the note and fills the widgets; the buttons and the comment field
 * then emit signals carrying the id of that copy. Nothing here changes a note: the display stays
 * as it is until showNote is called again. updateButtons derives the state of the controls from
 * the copy, m_own, m_actionsEnabled and the typed comment.
 */
#include "kvReviewNoteDetail.h"

#include "kvReviewNoteModel.h"
#include "kvReviewOverlay.h"

#include "ui_kvReviewNoteDetail.h"

#include <QBuffer>
#include <QImageReader>
#include <QLocale>
#include <QPixmap>

namespace {
// A comment is held to the size of a note's text.
constexpr int kMaximumCommentLength = 4000;
// The snapshot is shown at most this wide.
constexpr int kSnapshotWidth = 320;
// A snapshot comes from another participant or a file: one that claims more
// pixels than this is not decoded (a small file can unpack to gigabytes).
constexpr qint64 kMaximumSnapshotPixels = qint64(4096) * 4096;

// Gives a null pixmap for data that cannot be decoded or is too large. The size is asked for
// before the pixels are read. A 1920x1080 picture is read as 320x180; for a very flat one, such as
// 4000x5, the height would round to 0 and is held at 1.
QPixmap decodeSnapshot(const QByteArray& png)
{
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "PNG");
    const QSize size = reader.size();
    // Multiplied as qint64, because two large int sides could overflow. 8192x2048 is just allowed,
    // 8192x4096 is not.
    if (!size.isValid() || qint64(size.width()) * size.height() > kMaximumSnapshotPixels)
        return QPixmap();
    // Scaled while it is read: only the shown size is held.
    if (size.width() > kSnapshotWidth)
        reader.setScaledSize(QSize(kSnapshotWidth, std::max(1, size.height() * kSnapshotWidth / size.width())));
    return QPixmap::fromImage(reader.read());
}

QString when(const QDateTime& time)
{
    return QLocale().toString(time.toLocalTime(), QLocale::ShortFormat);
}
} // namespace

kvReviewNoteDetail::kvReviewNoteDetail(QWidget* parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::kvReviewNoteDetail>())
{
    m_ui->setupUi(this);
    QFont bold = m_ui->titleLabel->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    m_ui->titleLabel->setFont(bold);
    m_ui->commentEdit->setMaxLength(kMaximumCommentLength);
    // The id is looked up at the click, so these connections, made once, follow whichever note is
    // shown.
    connect(m_ui->goToButton, &QPushButton::clicked, this, [this] { emit goToRequested(m_note.id); });
    // Asks for the opposite of the shown status; the label changes only with the next showNote.
    connect(m_ui->statusButton, &QPushButton::clicked, this, [this] {
        emit statusChangeRequested(m_note.id,
                                   m_note.status == kvdReviewNote::Status::Open ? kvdReviewNote::Status::Closed
                                                                                : kvdReviewNote::Status::Open);
    });
    connect(m_ui->editButton, &QPushButton::clicked, this, [this] { emit editRequested(m_note.id); });
    connect(m_ui->deleteButton, &QPushButton::clicked, this, [this] { emit deleteRequested(m_note.id); });
    connect(m_ui->addCommentButton, &QPushButton::clicked, this, &kvReviewNoteDetail::sendComment);
    // Return does not pass through the button, so sendComment repeats the button's conditions
    // itself.
    connect(m_ui->commentEdit, &QLineEdit::returnPressed, this, &kvReviewNoteDetail::sendComment);
    connect(m_ui->commentEdit, &QLineEdit::textChanged, this, &kvReviewNoteDetail::updateButtons);
    // Starts in the empty state, with the controls set to match.
    showNote(nullptr, false);
}

kvReviewNoteDetail::~kvReviewNoteDetail() = default;

void kvReviewNoteDetail::setActionsEnabled(bool enabled)
{
    m_actionsEnabled = enabled;
    updateButtons();
}

// The pointer is needed only during the call, since the note is copied. A null note shows the
// empty label and hides the note area.
void kvReviewNoteDetail::showNote(const kvdReviewNote* note, bool own)
{
    // Compared before m_note is overwritten. When the same note is shown again, after a change for
    // instance, a half-typed comment survives; another note clears it.
    const bool sameNote = note && note->id == m_note.id;
    m_note = note ? *note : kvdReviewNote();
    m_own = note && own;
    m_ui->emptyLabel->setVisible(!note);
    m_ui->noteArea->setVisible(note);
    if (!sameNote)
        m_ui->commentEdit->clear();
    if (!note) {
        updateButtons();
        return;
    }
    // The number goes in first and the title last, so a "%1" or "%2" inside a title is not taken
    // for a placeholder.
    m_ui->titleLabel->setText(tr("%1. %2").arg(note->number).arg(note->title));
    QStringList info;
    info << tr("By %1, %2").arg(note->author, when(note->created));
    QString status = kvReviewNoteModel::statusText(note->status);
    // Who set the status is added only when both the date and the author are known.
    if (note->statusChanged.isValid() && !note->statusAuthor.isEmpty())
        status = tr("%1 (set by %2, %3)").arg(status, note->statusAuthor, when(note->statusChanged));
    info << tr("Status: %1").arg(status);
    if (note->modifiedDate.isValid())
        info << tr("Changed by %1, %2").arg(note->modifiedAuthor, when(note->modifiedDate));
    m_ui->infoLabel->setText(info.join(QLatin1Char('\n')));
    m_ui->textLabel->setText(note->text);
    m_ui->textLabel->setVisible(!note->text.isEmpty());

    // A picture that does not decode shows none; the note is still there.
    const QPixmap snapshot = note->snapshotPng.isEmpty() ? QPixmap() : decodeSnapshot(note->snapshotPng);
    if (!snapshot.isNull())
        m_ui->snapshotLabel->setPixmap(snapshot);
    else
        m_ui->snapshotLabel->clear();
    m_ui->snapshotLabel->setVisible(!snapshot.isNull());

    QStringList lengths;
    for (const kvdReviewMeasurement& measurement : note->measurements)
        lengths << kvReviewOverlay::lengthText(measurement.length());
    m_ui->measurementsLabel->setText(
        lengths.isEmpty() ? QString() : tr("Measurements: %1").arg(lengths.join(QStringLiteral(", "))));
    m_ui->measurementsLabel->setVisible(!lengths.isEmpty());

    QString html;
    // Author and text are escaped before they enter the HTML, so markup typed by a participant
    // appears as plain characters. Line breaks become <br> only after the escaping, which would
    // otherwise turn the tag itself into text. The three values are filled in by one arg call, so
    // a "%2" in an author's name stays as written.
    for (const kvdReviewComment& comment : note->comments) {
        html += QStringLiteral("<p><b>%1</b> <span style=\"color:gray\">%2</span><br>%3</p>")
                    .arg(comment.author.toHtmlEscaped(), when(comment.date).toHtmlEscaped(),
                         comment.text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
    }
    if (note->comments.isEmpty())
        html = QStringLiteral("<p style=\"color:gray\">%1</p>").arg(tr("No comments yet.").toHtmlEscaped());
    m_ui->commentsView->setHtml(html);
    m_ui->commentsCaption->setText(tr("Comments (%1)").arg(note->comments.size()));
    updateButtons();
}

// Called whenever something it reads has changed: the note, the enabled flag or the comment text.
void kvReviewNoteDetail::updateButtons()
{
    const bool usable = hasNote() && m_actionsEnabled;
    // Going to the viewpoint changes no note, so it needs a valid viewpoint but not
    // m_actionsEnabled.
    m_ui->goToButton->setEnabled(hasNote() && m_note.viewpoint.valid);
    m_ui->statusButton->setEnabled(usable);
    m_ui->statusButton->setText(m_note.status == kvdReviewNote::Status::Open ? tr("C&lose") : tr("Re&open"));
    // Editing and deleting are offered for the user's own notes only; for others the buttons
    // vanish instead of being greyed out.
    m_ui->editButton->setVisible(m_own);
    m_ui->deleteButton->setVisible(m_own);
    m_ui->editButton->setEnabled(usable && m_own);
    m_ui->deleteButton->setEnabled(usable && m_own);
    m_ui->commentEdit->setEnabled(usable);
    // A comment of blanks alone counts as empty, as it does in sendComment.
    m_ui->addCommentButton->setEnabled(usable && !m_ui->commentEdit->text().trimmed().isEmpty());
}

void kvReviewNoteDetail::sendComment()
{
    const QString text = m_ui->commentEdit->text().trimmed();
    if (text.isEmpty() || !hasNote() || !m_actionsEnabled)
        return;
    // `text` is a copy, so the field can be emptied first; that also disables the button through
    // textChanged. The typed text is gone from the field whatever the receiver does with the
    // request.
    m_ui->commentEdit->clear();
    emit commentRequested(m_note.id, text);
}
