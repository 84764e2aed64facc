#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <array>

// A review note and a measurement as the session protocol carries them:
// plain numbers and texts, so that the server needs only Qt Core. Points
// are in the scene's millimetres; times are milliseconds since 1970 (UTC),
// 0 for none; colours 0xAARRGGBB.

struct kvSessionMeasure
{
    QString id;
    std::array<double, 3> from{{0, 0, 0}};
    std::array<double, 3> to{{0, 0, 0}};
    QString author; // set by the server
    quint32 color = 0;

    bool operator==(const kvSessionMeasure& other) const
    {
        return id == other.id && from == other.from && to == other.to && author == other.author && color == other.color;
    }
};

struct kvSessionNoteComment
{
    QString id;
    QString author;
    qint64 date = 0;
    QString text;
    QString modifiedAuthor;
    qint64 modifiedDate = 0;

    bool operator==(const kvSessionNoteComment& other) const
    {
        return id == other.id && author == other.author && date == other.date && text == other.text
            && modifiedAuthor == other.modifiedAuthor && modifiedDate == other.modifiedDate;
    }
};

struct kvSessionNote
{
    QString id;
    quint32 number = 0; // given by the server in order of arrival
    QString title;
    QString text;
    QString author;     // set by the server (a file's author for an import)
    quint32 color = 0;  // set by the server
    qint64 created = 0; // set by the server (a file's date for an import)
    quint32 owner = 0;  // the user id that may edit and remove it; set by the server
    bool closed = false;
    QString statusAuthor;
    qint64 statusChanged = 0;
    QString modifiedAuthor;
    qint64 modifiedDate = 0;
    bool hasPoint = false;
    std::array<double, 3> point{{0, 0, 0}};
    bool hasViewpoint = false;
    std::array<double, 3> position{{0, 0, 0}};
    std::array<double, 3> direction{{0, 0, -1}};
    std::array<double, 3> up{{0, 1, 0}};
    double fieldOfView = 60;
    // Whether the message carries the snapshot: an update or a change
    // without it leaves the one there is.
    bool hasSnapshot = false;
    QByteArray snapshot; // PNG; empty with hasSnapshot: none
    QVector<kvSessionNoteComment> comments;
    QVector<kvSessionMeasure> measures;
    QByteArray kept; // opaque to all but the file format's code

    bool operator==(const kvSessionNote& other) const
    {
        return id == other.id && number == other.number && title == other.title && text == other.text
            && author == other.author && color == other.color && created == other.created && owner == other.owner
            && closed == other.closed && statusAuthor == other.statusAuthor && statusChanged == other.statusChanged
            && modifiedAuthor == other.modifiedAuthor && modifiedDate == other.modifiedDate
            && hasPoint == other.hasPoint && point == other.point && hasViewpoint == other.hasViewpoint
            && position == other.position && direction == other.direction && up == other.up
            && fieldOfView == other.fieldOfView && hasSnapshot == other.hasSnapshot && snapshot == other.snapshot
            && comments == other.comments && measures == other.measures && kept == other.kept;
    }
    bool operator!=(const kvSessionNote& other) const { return !(*this == other); }
};
