#pragma once

#include "kvCamera.h"
#include "kvPresenceOverlay.h"
#include "kvViewLine.h"
#include "kvViewMarker.h"

#include "kvdSessionUser.h"

#include <QCoreApplication>
#include <QVector3D>
#include <QVector>

#include <vector>

// What the view draws of the session's people: an avatar for every other
// participant at the pose they look from, and the pointers, yours included.
// A plain function of its input: the controller feeds it, tests call it.
class kvPresenceDrawing
{
    Q_DECLARE_TR_FUNCTIONS(kvPresenceDrawing)
public:
    struct Person
    {
        kvdSessionUser user;
        kvCamera pose;
        // The scene point their pointer rests on, if any.
        bool pointing = false;
        QVector3D pointer;
        // Where the centre of their view meets the model, if it does.
        bool seesModel = false;
        QVector3D sight;
        // The size their shape is drawn at here (world units); 0: none known.
        float markerSize = 0.0f;
    };
    struct Picture
    {
        std::vector<kvViewMarker> markers;
        std::vector<kvViewLine> lines;
        // The name plates and edge markers over the view, one per avatar.
        QVector<kvPresenceOverlay::Person> plates;
    };
    // `stale`: what is known of the others is as old as a lost connection.
    struct Options
    {
        float opaqueDistance = 1000.0f;
        float transparentDistance = 400.0f;
        bool stale = false;
    };

    // `local.pose` is the local camera; `others` must not contain the local
    // participant. Distances in millimetres, as the fading takes them.
    static Picture draw(const Person& local, const QVector<Person>& others, float opaqueDistance,
                        float transparentDistance);
    static Picture draw(const Person& local, const QVector<Person>& others, const Options& options);

    // Whether `other` is drawn as an avatar for `local`: not the local
    // participant, and not someone seen in the room itself (both in headsets
    // in the same room). Their pointer is drawn either way.
    static bool drawsAvatar(const kvdSessionUser& local, const kvdSessionUser& other);
    // Whose pose means something here: only the same scene gives the same place.
    static bool hasOtherScene(const kvdSessionUser& local, const kvdSessionUser& other);
    // Where the local pointer's line starts: in front of the eye and off to
    // the lower right, so that the line to the point shows in the own view.
    static QVector3D localPointerOrigin(const kvCamera& camera, const QVector3D& point);
    // The colour and opacity share of someone whose scene differs.
    static QColor dimmed(const QColor& color);
    static constexpr float kDimmedOpacity = 0.55f;
    // The grey of everyone while the connection is being taken up again.
    static QColor staleColor() { return QColor(150, 150, 150); }
    // The plate's second line for someone whose scene differs; empty for none.
    static QString stateLine(bool otherScene);
    // Least widths on screen (pixels) of a pointer's line and its end mark,
    // and of a line of sight: a pointer is found on a busy model.
    static constexpr float kPointerWidth = 3.0f;
    static constexpr float kPointerMarkPixels = 13.0f;
    static constexpr float kSightWidth = 1.5f;
    static constexpr float kSightMarkPixels = 8.0f;
    // A line of sight that meets no model is this many shape sizes long.
    static constexpr float kSightRayShapes = 5.0f;
};
