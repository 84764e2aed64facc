/*
 * Lets a test script its replies to modal dialogs that block the calling code in their own event
 * loop. Handlers wait in a queue, and a 10 ms timer, which keeps firing inside that loop, passes
 * the active modal widget to the next one. The static functions build such handlers; they capture
 * their arguments by value, because they run long after the factory has returned. Handlers that do
 * not find what they need reject the dialog where they can, so that the blocked call returns.
 */
#include "kvModalAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

kvModalAnswerer::kvModalAnswerer(QObject* parent)
    : QObject(parent)
{
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &kvModalAnswerer::poll);
}

kvModalAnswerer::~kvModalAnswerer() = default;

void kvModalAnswerer::enqueue(Handler handler)
{
    m_handlers.enqueue(std::move(handler));
    m_timer.start();
}

void kvModalAnswerer::poll()
{
    // The timer stops one tick after the last handler was used; enqueue() starts it again.
    if (m_handlers.isEmpty()) {
        m_timer.stop();
        return;
    }
    QWidget* modal = QApplication::activeModalWidget();
    // A dialog already answered may still be on its way out.
    if (!modal || modal == m_last || !modal->isVisible())
        return;
    // Remembered before the handler runs, so that a dialog still visible on the next tick does not
    // use up the following handler. The QPointer turns null when the dialog is deleted, so a new
    // dialog at the same address is not mistaken for it.
    m_last = modal;
    // Noted before the handler can close the dialog; a message box titled "Leave" gives
    // "QMessageBox:Leave".
    m_answered << QString::fromLatin1(modal->metaObject()->className()) + QLatin1Char(':') + modal->windowTitle();
    Handler handler = m_handlers.dequeue();
    handler(modal);
}

kvModalAnswerer::Handler kvModalAnswerer::clickStandardButton(QMessageBox::StandardButton button)
{
    return [button](QWidget* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            if (QAbstractButton* b = box->button(button)) {
                b->click();
                return;
            }
        }
        if (auto* buttons = dialog->findChild<QDialogButtonBox*>()) {
            // Both enumerations give the same button the same value (Ok is 0x400 in each), so the
            // cast through int is enough.
            if (QAbstractButton* b = buttons->button(QDialogButtonBox::StandardButton(int(button)))) {
                b->click();
                return;
            }
        }
        qWarning("kvModalAnswerer: no such button in %s", dialog->metaObject()->className());
        if (auto* d = qobject_cast<QDialog*>(dialog))
            d->reject();
    };
}

kvModalAnswerer::Handler kvModalAnswerer::clickButtonText(const QString& text)
{
    return [text](QWidget* dialog) {
        for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) {
            // The match is exact and includes the mnemonic: "Yes" does not find a button whose
            // text is "&Yes".
            if (b->text() == text) {
                b->click();
                return;
            }
        }
        qWarning("kvModalAnswerer: no button '%s'", qPrintable(text));
        if (auto* d = qobject_cast<QDialog*>(dialog))
            d->reject();
    };
}

kvModalAnswerer::Handler kvModalAnswerer::pressEscape()
{
    // Sent as a key event, so the dialog's own key handling decides what Escape does.
    return [](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); };
}

kvModalAnswerer::Handler kvModalAnswerer::rejectDialog()
{
    return [](QWidget* dialog) {
        if (auto* d = qobject_cast<QDialog*>(dialog))
            d->reject();
    };
}

kvModalAnswerer::Handler kvModalAnswerer::acceptDialog()
{
    return [](QWidget* dialog) {
        if (auto* d = qobject_cast<QDialog*>(dialog))
            d->accept();
    };
}

kvModalAnswerer::Handler kvModalAnswerer::typeAndAccept(const QString& text, const QString& lineEditName)
{
    return [text, lineEditName](QWidget* dialog) {
        QLineEdit* edit =
            lineEditName.isEmpty() ? dialog->findChild<QLineEdit*>() : dialog->findChild<QLineEdit*>(lineEditName);
        if (edit)
            edit->setText(text);
        if (auto* d = qobject_cast<QDialog*>(dialog))
            d->accept();
    };
}

kvModalAnswerer::Handler kvModalAnswerer::chooseFile(const QString& path)
{
    return [path](QWidget* dialog) {
        auto* fileDialog = qobject_cast<QFileDialog*>(dialog);
        // This is the object name inside Qt's own file dialog; a dialog without such a field is
        // rejected below.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!fileDialog || !name || path.isEmpty()) {
            if (auto* d = qobject_cast<QDialog*>(dialog))
                d->reject();
            return;
        }
        // Typed as a user would: selectFile() does not reach the name field
        // while it has the focus.
        name->setText(path);
        static_cast<QDialog*>(fileDialog)->accept(); // QFileDialog hides accept()
    };
}

QStringList kvModalAnswerer::buttonTexts(QWidget* dialog)
{
    QStringList texts;
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        for (QAbstractButton* b : box->buttons())
            texts << b->text();
    }
    return texts;
}
