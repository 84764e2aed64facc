#pragma once

#include "kvBcfElement.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVector>

// What a BCF topic brought that a note does not show, already in the form
// that a BCF 2.1 file writes: the note's `kept` bytes (CBOR) hold one of
// these. Only the BCF code reads and writes them.
class kvBcfKept
{
public:
    struct Viewpoint
    {
        QString guid;
        int index = -1;             // -1: the file gave none
        kvBcfElement visualization; // a whole VisualizationInfo
        QByteArray snapshot;        // PNG, may be empty

        bool operator==(const Viewpoint& other) const
        {
            return guid == other.guid && index == other.index && visualization == other.visualization
                && snapshot == other.snapshot;
        }
    };

    kvBcfElement project; // "Project" with ProjectId and Name
    // The project's lists of allowed values: "Extensions" with TopicTypes,
    // TopicStatuses, Priorities, TopicLabels, Users, Stages, SnippetTypes.
    kvBcfElement extensions;
    QVector<kvBcfElement> headerFiles;
    QString topicType;
    QString topicStatus; // as the file spelled it
    // Topic children in 2.1's order: ReferenceLink, Priority, Index, Labels,
    // DueDate, AssignedTo, Stage, BimSnippet, DocumentReference, RelatedTopic.
    QVector<kvBcfElement> topicElements;
    // The main viewpoint's Guid when it is not the one derived from the topic's.
    QString viewpointGuid;
    // The main viewpoint's Components, ClippingPlanes and Bitmap elements.
    QVector<kvBcfElement> viewpointElements;
    // The main viewpoint's camera when it was orthogonal; the note shows it
    // as the perspective one that looks the same way.
    kvBcfElement orthogonalCamera;
    // Comment id to the Guid of the viewpoint it refers to.
    QMap<QString, QString> commentViewpoints;
    QVector<Viewpoint> otherViewpoints;
    // Files of the topic folder that kept elements refer to (bitmaps,
    // documents, snippets), by their name there.
    QMap<QString, QByteArray> files;

    bool isEmpty() const;
    // A name that a kept file may have in a topic folder: plain characters,
    // none of the names the writer gives its own files.
    static bool isPlainFileName(const QString& name);
    static QString plainFileName(const QString& reference);
    // The file in each topic folder that carries what BCF has no field for.
    static QString noteFileName() { return QStringLiteral("kalvo-note.xml"); }
    // Empty bytes for an empty record, so that a note with nothing kept
    // compares equal after a round trip.
    QByteArray toBytes() const;
    // False, with `kept` empty, for bytes that are not such a record or
    // that could make the writer write outside a topic folder or write
    // broken XML: kept bytes come from other participants too.
    static bool fromBytes(const QByteArray& bytes, kvBcfKept* kept);
};
