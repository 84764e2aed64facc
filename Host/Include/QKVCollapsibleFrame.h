#pragma once

#include "kvHostExport.h"

#include <QFrame>

class QToolButton;
class QVBoxLayout;

// A titled frame whose caption folds its page away and back.
class KVHOST_EXPORT QKVCollapsibleFrame : public QFrame
{
    Q_OBJECT
public:
    explicit QKVCollapsibleFrame(QWidget* parent = nullptr);
    ~QKVCollapsibleFrame() override;

    void addPage(QWidget* page);
    QWidget* page() const { return m_page; }
    void setCaption(const QString& caption);
    QString caption() const;

    bool isCollapsed() const;
    void setCollapsed(bool collapsed);

    // Settles the layouts under root: label columns of every grid under root
    // get at least minimumLabelWidth pixels so that frames line up.
    static void fixLayouts(QWidget* root, int minimumLabelWidth);

signals:
    void collapsedChanged(bool collapsed);

private:
    QToolButton* m_header = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_page = nullptr;
};
