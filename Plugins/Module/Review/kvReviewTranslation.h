#pragma once

#include <QString>

// Installs the module's translation for the user's locale (QLocale()) into
// the application. Once one is installed, later calls do nothing and answer
// true; while none is found, each call looks again. It is looked up as
// kvReviewModule_<language>.qm in `directory`, by default in the
// "translations" folder beside the library that holds this code. Call it
// before the first widget of the module is built.
bool kvInstallReviewTranslation(const QString& directory = QString());

// The default folder of the translations: "translations" beside the library.
QString kvReviewTranslationDirectory();
