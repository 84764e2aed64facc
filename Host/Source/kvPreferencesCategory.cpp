/*
 * Keeps a process-wide list of preference pages, in order of registration, and a per-page set of
 * keys known to be unchanged. A page is listed once registerCategory is called, not on
 * construction, and leaves the list when destroyed.
 */
#include "kvPreferencesCategory.h"

#include <QPointer>

namespace {
// Pages are owned by their plug-ins; a page that dies drops out by itself.
QList<QPointer<kvPreferencesCategory>>& registry()
{
    static QList<QPointer<kvPreferencesCategory>> pages;
    return pages;
}
} // namespace

kvPreferencesCategory::kvPreferencesCategory(const QString& name, QWidget* parent)
    : QWidget(parent)
    , m_name(name)
{
}

kvPreferencesCategory::~kvPreferencesCategory()
{
    // The QObject part is still alive here, so the entry still compares equal and can be removed.
    registry().removeAll(QPointer<kvPreferencesCategory>(this));
}

void kvPreferencesCategory::registerCategory()
{
    QList<QPointer<kvPreferencesCategory>>& pages = registry();
    // Registering a page twice keeps its first position.
    for (const QPointer<kvPreferencesCategory>& page : qAsConst(pages))
        if (page == this)
            return;
    pages.append(this);
}

QList<kvPreferencesCategory*> kvPreferencesCategory::registeredCategories()
{
    QList<kvPreferencesCategory*> result;
    for (const QPointer<kvPreferencesCategory>& page : qAsConst(registry()))
        if (page)
            result.append(page.data());
    return result;
}

// A key counts as changed unless addUnchanged has named it, so after resetChanges every key reads
// as changed.
bool kvPreferencesCategory::isChanged(const QString& key) const
{
    return !m_unchanged.contains(key);
}

void kvPreferencesCategory::addUnchanged(const QString& key)
{
    m_unchanged.insert(key);
}

void kvPreferencesCategory::resetChanges()
{
    m_unchanged.clear();
}

void kvPreferencesCategory::newScene()
{
}
