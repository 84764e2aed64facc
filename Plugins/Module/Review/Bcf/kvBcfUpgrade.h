#pragma once

#include "kvBcfElement.h"

#include <QString>
#include <QVector>

#include <functional>

// Turns what BCF 2.0, 2.1 and 3.0 files say into the elements that a BCF 2.1
// file writes: 2.0's flat component lists and "Bitmaps", 3.0's containers
// (ReferenceLinks, Labels, DocumentReferences, ...), lower-case Guids,
// upper-case colours, UTC dates; empty containers that 2.1 refuses go.
class kvBcfUpgrade
{
public:
    // Takes a reference to a file of the archive (relative to the topic's
    // folder) and answers the name that the file has in the topic's folder
    // once kept, or an empty string when the archive does not hold it.
    using KeepFile = std::function<QString(const QString& reference)>;
    // Takes a 3.0 document Guid and answers the kept file's name, or empty.
    using KeepDocument = std::function<QString(const QString& guid)>;

    // A Guid in the lower case 2.1 asks for; empty for anything that is none.
    static QString guid(const QString& text);
    // A date as 2.1 writes it (UTC, ISO 8601); empty when unreadable.
    static QString dateTime(const QString& text);
    static QString writeDateTime(const QDateTime& date);

    static QVector<kvBcfElement> headerFiles(const kvBcfElement& header);
    // The Topic's children that a note does not show, in 2.1's order.
    static QVector<kvBcfElement> topicElements(const kvBcfElement& topic, const KeepFile& keepFile,
                                               const KeepDocument& keepDocument);
    static kvBcfElement components(const kvBcfElement& components);
    static kvBcfElement camera(const kvBcfElement& camera);
    static kvBcfElement lines(const kvBcfElement& visualization);
    static kvBcfElement clippingPlanes(const kvBcfElement& visualization);
    static QVector<kvBcfElement> bitmaps(const kvBcfElement& visualization, const KeepFile& keepFile);
    // A whole VisualizationInfo, with the Guid given.
    static kvBcfElement visualization(const kvBcfElement& visualization, const QString& guid, const KeepFile& keepFile);

    // The project's allowed values from 3.0's extensions.xml or from the
    // simple types that a 2.x extension schema restricts; null when none.
    static kvBcfElement extensions(const kvBcfElement& source);
    // The same lists as the schema that a 2.1 project file names.
    static kvBcfElement extensionSchema(const kvBcfElement& extensions);

    // 2.1 allows a perspective field of view from 45 to 60 degrees only.
    static double clampFieldOfView(double degrees);
    static constexpr double MinFieldOfView = 45.0;
    static constexpr double MaxFieldOfView = 60.0;
};
