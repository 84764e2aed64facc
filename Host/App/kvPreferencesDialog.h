#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>

#include <memory>

class kvPreferencesCategory;
namespace Ui {
class kvPreferencesDialog;
}

// The host's preferences dialog over the registered pages. The pages belong
// to their plug-ins: the dialog shows them while it lives and gives them back
// (without a parent) when it goes.
class kvPreferencesDialog : public QDialog
{
    Q_OBJECT
public:
    explicit kvPreferencesDialog(QWidget* parent = nullptr);
    ~kvPreferencesDialog() override;

    QList<kvPreferencesCategory*> pages() const;
    kvPreferencesCategory* currentPage() const;
    void setCurrentPage(int index);

    // Every page: forget the previous marks, store the fields, apply them.
    void applyAll();
    // The current page: defaults over every value, then the fields again.
    void restoreDefaults();

    // At the host's first start every page writes its defaults where no value is stored.
    static void writeInitialDefaults();

private:
    void releasePages();

    std::unique_ptr<Ui::kvPreferencesDialog> m_ui;
    QList<QPointer<kvPreferencesCategory>> m_pages;
};
