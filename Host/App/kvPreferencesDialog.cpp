/*
 * Shows the registered preference pages in a stack beside a list of their names, and passes the
 * buttons on to them. The pages are only borrowed: the constructor puts them into the stack, which
 * makes them children of the dialog, and releasePages takes them out again before the dialog's
 * children are deleted. m_pages holds guarded pointers, so a page destroyed in the meantime is
 * skipped.
 */
#include "kvPreferencesDialog.h"

#include "ui_kvPreferencesDialog.h"

#include "kvPreferencesCategory.h"

#include <QPushButton>

kvPreferencesDialog::kvPreferencesDialog(QWidget* parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::kvPreferencesDialog>())
{
    m_ui->setupUi(this);

    const QList<kvPreferencesCategory*> registered = kvPreferencesCategory::registeredCategories();
    // List row and stack entry are added in the same turn, because the row number is later used
    // directly as the stack index.
    for (kvPreferencesCategory* page : registered) {
        m_pages.append(page);
        m_ui->m_pageList->addItem(page->name());
        m_ui->m_pages->addWidget(page);
        page->updateGUI();
    }
    m_ui->m_emptyLabel->setVisible(registered.isEmpty());
    m_ui->m_buttons->button(QDialogButtonBox::RestoreDefaults)->setEnabled(!registered.isEmpty());
    m_ui->m_buttons->button(QDialogButtonBox::Apply)->setEnabled(!registered.isEmpty());

    connect(m_ui->m_pageList, &QListWidget::currentRowChanged, m_ui->m_pages, &QStackedWidget::setCurrentIndex);
    connect(m_ui->m_buttons->button(QDialogButtonBox::Ok), &QPushButton::clicked, this, [this] {
        applyAll();
        accept();
    });
    connect(m_ui->m_buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
            &kvPreferencesDialog::applyAll);
    connect(m_ui->m_buttons->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ui->m_buttons->button(QDialogButtonBox::RestoreDefaults), &QPushButton::clicked, this,
            &kvPreferencesDialog::restoreDefaults);

    // Selected only after the connections are made, so that the row change also reaches the stack.
    if (!registered.isEmpty())
        m_ui->m_pageList->setCurrentRow(0);
}

kvPreferencesDialog::~kvPreferencesDialog()
{
    // Must run here, while m_ui still exists and before the QWidget base deletes the remaining
    // children.
    releasePages();
}

QList<kvPreferencesCategory*> kvPreferencesDialog::pages() const
{
    QList<kvPreferencesCategory*> result;
    for (const QPointer<kvPreferencesCategory>& page : m_pages)
        if (page)
            result.append(page.data());
    return result;
}

kvPreferencesCategory* kvPreferencesDialog::currentPage() const
{
    return qobject_cast<kvPreferencesCategory*>(m_ui->m_pages->currentWidget());
}

void kvPreferencesDialog::setCurrentPage(int index)
{
    // Goes through the list, whose signal then moves the stack, so the two stay in step.
    m_ui->m_pageList->setCurrentRow(index);
}

void kvPreferencesDialog::applyAll()
{
    for (kvPreferencesCategory* page : pages()) {
        page->resetChanges();
        page->storeGUI();
        page->apply();
    }
}

void kvPreferencesDialog::restoreDefaults()
{
    if (kvPreferencesCategory* page = currentPage()) {
        // True overwrites stored values; writeInitialDefaults passes false to fill only the gaps.
        page->setDefault(true);
        page->updateGUI();
        // The store holds the defaults already: what follows them must
        // know now, since OK finds nothing changed against the store.
        page->resetChanges();
        page->apply();
    }
}

void kvPreferencesDialog::writeInitialDefaults()
{
    for (kvPreferencesCategory* page : kvPreferencesCategory::registeredCategories())
        page->setDefault(false);
}

void kvPreferencesDialog::releasePages()
{
    // The pages are statics of their plug-ins: the stack must not delete them.
    for (const QPointer<kvPreferencesCategory>& page : qAsConst(m_pages)) {
        if (!page)
            continue;
        // removeWidget leaves the page a child of the stack; only setParent(nullptr) ends that
        // ownership.
        m_ui->m_pages->removeWidget(page);
        page->hide();
        page->setParent(nullptr);
    }
    m_pages.clear();
}
