#pragma once

#include <QColor>
#include <QString>
#include <QVector3D>

// What a caller lays over the scene view, copied by value. Points are in the
// host's scene coordinates (millimetres, the scene's own axes).

// A numbered pin at a scene point, drawn at one screen size whatever its
// distance, so that it stays readable and clickable from anywhere.
struct kvdViewPin
{
    QString id; // the caller's, handed back when the pin is clicked
    QVector3D point;
    int number = 0;
    QColor color{Qt::white};
    QString label; // beside the pin; empty for none

    bool operator==(const kvdViewPin& other) const
    {
        return id == other.id && point == other.point && number == other.number && color == other.color
            && label == other.label;
    }
};

// A straight line between two scene points with a label at its middle
// (a measurement's length, for example).
struct kvdViewSegment
{
    QString id;
    QVector3D from;
    QVector3D to;
    QColor color{Qt::white};
    QString label;

    bool operator==(const kvdViewSegment& other) const
    {
        return id == other.id && from == other.from && to == other.to && color == other.color && label == other.label;
    }
};
