#pragma once

#include <QCoreApplication>
#include <QString>

class QWidget;

// Help > About: kvhost's version and the libraries it is built on, with
// their versions and licences.
class kvHostAbout
{
    Q_DECLARE_TR_FUNCTIONS(kvHostAbout)

public:
    // Rich text for the about box.
    static QString text();
    static void show(QWidget* parent);
};
