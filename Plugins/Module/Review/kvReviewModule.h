#pragma once

#include <QObject>
#include <QPointer>

#include "kvReviewPanel.h"

// Builds the Review panel over the services the host registered and hands it
// to the host's main window. One per process.
class kvReviewModule : public QObject
{
    Q_OBJECT
public:
    kvReviewModule();
    ~kvReviewModule() override;

    kvReviewPanel* panel() const { return m_panel; }

private:
    // The host owns the panel and may have destroyed it already.
    QPointer<kvReviewPanel> m_panel;
};
