#pragma once

#include "kvHostExport.h"

#include <QString>

class QSettings;
class kvPreferencesService;

// The name a participant starts with, chosen the same way by the
// Collaboration panel and by a join from the command line, so that one user
// is one name however the session is joined.
class KVHOST_EXPORT kvSessionProfile
{
public:
    // The user's name as the system knows it: USERNAME (set on Windows and
    // by some shells), then the login name USER, then the name of the
    // account the process runs as. Empty only when none of them has one.
    static QString systemUserName();
    // The name of the account the process runs as (the user database's
    // entry of its user id); empty when there is none.
    static QString accountName();
    // The start name: the preferred name of the preferences when it is not
    // empty, else the name remembered by the last successful join, else the
    // system's name. Blank names count as none.
    static QString startUserName(const QString& preferred, const QString& remembered);
    // The same with the preference "Collaboration name" of `preferences`
    // (may be null) and the remembered name in `settings`.
    static QString startUserName(kvPreferencesService* preferences, const QSettings& settings);
    // A name that can be joined with: something besides white space.
    static bool isUsableName(const QString& name);
};
