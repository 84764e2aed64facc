#pragma once

#include "kvHostExport.h"

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVector3D>
#include <QVector>

// Review records, copied by value. Points and camera positions are in the
// host's scene coordinates: millimetres, the scene's own axes. Conversion to
// any file format's units and axes happens where that format is read and
// written, nowhere else.

// Where the author stood: the camera at that moment.
struct kvdReviewViewpoint
{
    bool valid = false;
    QVector3D position;
    QVector3D direction;       // unit length
    QVector3D up;              // unit length
    float fieldOfView = 60.0f; // vertical, degrees

    bool operator==(const kvdReviewViewpoint& other) const;
    bool operator!=(const kvdReviewViewpoint& other) const { return !(*this == other); }
};

// A distance between two picked points, drawn as a labelled line.
struct kvdReviewMeasurement
{
    QString id; // a UUID without braces
    QVector3D from;
    QVector3D to;
    QString author;
    QColor color;

    float length() const { return (to - from).length(); }
    bool operator==(const kvdReviewMeasurement& other) const;
    bool operator!=(const kvdReviewMeasurement& other) const { return !(*this == other); }
};

struct kvdReviewComment
{
    QString id; // a UUID without braces
    QString author;
    QDateTime date; // UTC
    QString text;
    QString modifiedAuthor;
    QDateTime modifiedDate; // UTC, invalid when never changed

    bool operator==(const kvdReviewComment& other) const;
    bool operator!=(const kvdReviewComment& other) const { return !(*this == other); }
};

// A note pinned on the model.
struct kvdReviewNote
{
    enum class Status { Open, Closed };

    QString id;     // a UUID without braces; a BCF topic's Guid
    int number = 0; // shown on the pin; given by the session in order of arrival
    QString title;
    QString text;
    QString author;
    QColor authorColor;
    QDateTime created; // UTC
    Status status = Status::Open;
    QString statusAuthor;    // who set the status last
    QDateTime statusChanged; // UTC, invalid when never changed
    QString modifiedAuthor;
    QDateTime modifiedDate; // UTC, invalid when never changed
    bool hasPoint = false;
    QVector3D point; // the pin
    kvdReviewViewpoint viewpoint;
    QByteArray snapshotPng;
    QVector<kvdReviewComment> comments;
    QVector<kvdReviewMeasurement> measurements;
    // What a file brought that the review does not show (components,
    // clipping planes, bitmaps, document references, extensions ...), in a
    // form only the file format's code reads; kept so that writing the note
    // out again loses nothing. Opaque to everyone else, and bounded in size
    // wherever it travels.
    QByteArray kept;

    bool operator==(const kvdReviewNote& other) const;
    bool operator!=(const kvdReviewNote& other) const { return !(*this == other); }

    // Registers "kvdReviewNote" and "kvdReviewMeasurement" with the meta-type system.
    static void registerMetaTypes();
};

Q_DECLARE_METATYPE(kvdReviewNote)
Q_DECLARE_METATYPE(kvdReviewMeasurement)
