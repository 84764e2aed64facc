#pragma once

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

// Answers modal dialogs from a timer: each queued handler gets the next
// widget that QApplication::activeModalWidget() reports (one handler per
// dialog, in order). Use it before the call that opens the dialogs.
class kvModalAnswerer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(QWidget* dialog)>;

    explicit kvModalAnswerer(QObject* parent = nullptr);
    ~kvModalAnswerer() override;

    void enqueue(Handler handler);
    // Handlers not yet used (a dialog the test expected did not appear).
    int pending() const { return m_handlers.size(); }
    // Class names and window titles of the dialogs answered, in order.
    QStringList answered() const { return m_answered; }

    // Ready-made handlers.
    static Handler clickStandardButton(QMessageBox::StandardButton button);
    static Handler clickButtonText(const QString& text);
    static Handler pressEscape();
    static Handler rejectDialog();
    static Handler acceptDialog();
    // Types `text` into the first QLineEdit (or the one named lineEditName) and accepts.
    static Handler typeAndAccept(const QString& text, const QString& lineEditName = QString());
    // For QFileDialog: selects `path` and accepts; an empty path rejects.
    static Handler chooseFile(const QString& path);

    // Helpers for inspecting a message box.
    static QStringList buttonTexts(QWidget* dialog);

private:
    void poll();

    QTimer m_timer;
    QQueue<Handler> m_handlers;
    QPointer<QWidget> m_last;
    QStringList m_answered;
};
