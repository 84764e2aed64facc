/*
 * Builds the rich text of the About box from the version numbers that Qt, Assimp and OpenSSL
 * report at run time, and shows it in a message box.
 */
#include "kvHostAbout.h"

#include <QMessageBox>
#include <QtGlobal>

#include <assimp/version.h>
#include <openssl/crypto.h>

QString kvHostAbout::text()
{
    const QString assimp =
        QStringLiteral("%1.%2.%3").arg(aiGetVersionMajor()).arg(aiGetVersionMinor()).arg(aiGetVersionPatch());
    const QString rows =
        QStringLiteral("<tr><td>Qt %1</td><td>%2</td></tr>").arg(QString::fromLatin1(qVersion()), tr("LGPL 3.0"))
        + QStringLiteral("<tr><td>Assimp %1</td><td>%2</td></tr>").arg(assimp, tr("BSD 3-Clause"))
        + QStringLiteral("<tr><td>%1</td><td>%2</td></tr>")
              .arg(QString::fromLatin1(OpenSSL_version(OPENSSL_VERSION)).toHtmlEscaped(), tr("Apache 2.0"));
    // Both values go into one arg() call, which fills the places in a single pass, so a percent
    // sign in the version text is not taken for a place marker.
    return tr("<h3>kvhost %1</h3><p>The Kalvo host with the Collaboration module.</p>"
              "<p>Built on:</p><table cellspacing=\"6\">%2</table>")
        .arg(QCoreApplication::applicationVersion().toHtmlEscaped(), rows);
}

void kvHostAbout::show(QWidget* parent)
{
    QMessageBox::about(parent, tr("About kvhost"), text());
}
