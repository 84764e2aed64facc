#pragma once

#include "ui_kvSessionProgressGUI.h"

#include <QDialog>
#include <QString>

class QPaintEvent;

// The frameless, rounded window that shows the session service's progress
// while it connects, with an Abort button. It is driven by the service's
// progress signals alone and shows and hides itself.
class kvSessionProgressGUIW : public QDialog, public Ui::kvSessionProgressGUI
{
    Q_OBJECT
public:
    kvSessionProgressGUIW(QWidget* parent, const QString& name);
    ~kvSessionProgressGUIW() override;

signals:
    // The dialog's public interface for other callers; nothing in the module emits them.
    void textChanged(QString text);
    void maxProgressChanged(int maxValue);
    void progressChanged(int value);
    void abortTriggered();

private slots:
    void clickedAbort();
    void setProgress(QString title, int progress);
    void setFinished();

protected:
    void paintEvent(QPaintEvent* event) override;
};
