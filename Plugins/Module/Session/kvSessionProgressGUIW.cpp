#include "kvSessionProgressGUIW.h"

#include "kvRoundedRegion.h"
#include "kvSessionLookup.h"

#include <QApplication>
#include <QPainter>
#include <QPen>

namespace {
constexpr int kCornerRadius = 6;
}

kvSessionProgressGUIW::kvSessionProgressGUIW(QWidget* parent, const QString& name)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint)
{
    setModal(true);
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(name);
    setupUi(this);

    connect(_abort, &QPushButton::clicked, this, &kvSessionProgressGUIW::clickedAbort);

    if (kvSessionService* session = sessionService()) {
        connect(session, &kvSessionService::progressChanged, this, &kvSessionProgressGUIW::setProgress);
        connect(session, &kvSessionService::progressFinished, this, &kvSessionProgressGUIW::setFinished);
    }
}

kvSessionProgressGUIW::~kvSessionProgressGUIW() = default;

void kvSessionProgressGUIW::clickedAbort()
{
    // Disabled until the next showing, so that one attempt is aborted once.
    _abort->setEnabled(false);
    if (kvSessionService* session = sessionService())
        session->abortConnecting();
}

void kvSessionProgressGUIW::setProgress(QString title, int progress)
{
    _label->setText(title);
    // A maximum of 0 (with the minimum 0) makes the bar a busy indicator.
    const int maximum = progress < 0 ? 0 : 100;
    if (_progress->maximum() != maximum)
        _progress->setMaximum(maximum);
    _progress->setValue(progress);

    if (!isVisible()) {
        _abort->setEnabled(true);
        show();
    }
    // The service is busy inside join(): let the dialog paint and its Abort
    // button be pressed meanwhile.
    QApplication::processEvents();
}

void kvSessionProgressGUIW::setFinished()
{
    hide();
}

void kvSessionProgressGUIW::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);

    QPainter painter(this);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QBrush(QColor(127, 127, 127, 255)), 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(QBrush(QColor(0, 0, 0, 75), Qt::SolidPattern));
    const QRect r = rect();
    painter.drawRoundedRect(QRectF(r.left(), r.top(), r.width(), r.height()), kCornerRadius, kCornerRadius,
                            Qt::AbsoluteSize);
    // QWidget::setMask ignores an unchanged region, so this does not repaint.
    setMask(kvRoundedRegion(r, kCornerRadius));
    painter.restore();
}
