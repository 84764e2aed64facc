#pragma once

#include "kvHostExport.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

// A page of the host's preferences dialog. The host calls the virtual
// operations: updateGUI when the dialog opens, storeGUI then apply on OK and
// Apply, setDefault(true) then updateGUI on Restore Defaults, and
// setDefault(false) on every page at first start.
class KVHOST_EXPORT kvPreferencesCategory : public QWidget
{
    Q_OBJECT
public:
    explicit kvPreferencesCategory(const QString& name, QWidget* parent = nullptr);
    ~kvPreferencesCategory() override;

    QString name() const { return m_name; }

    // Adds the page to the host's list of pages (once).
    void registerCategory();
    static QList<kvPreferencesCategory*> registeredCategories();

    bool isChanged(const QString& key) const;
    void addUnchanged(const QString& key);
    // Host side: forget the marks of the previous store.
    void resetChanges();

    virtual void setDefault(bool overwrite) = 0;
    virtual void apply() = 0;
    virtual void updateGUI() = 0;
    virtual void storeGUI() = 0;
    virtual void newScene();

private:
    QString m_name;
    QSet<QString> m_unchanged;
};
