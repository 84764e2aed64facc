#pragma once

#include "kvCamera.h"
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
    };
    struct Picture
    {
        std::vector<kvViewMarker> markers;
        std::vector<kvViewLine> lines;
    };

    // `local.pose` is the local camera; `others` must not contain the local
    // participant. Distances in millimetres, as the fading takes them.
    static Picture draw(const Person& local, const QVector<Person>& others, float opaqueDistance,
                        float transparentDistance);

    // Whether `other` is drawn as an avatar for `local`: not the local
    // participant, and not someone seen in the room itself (both in headsets
    // in the same room). Their pointer is drawn either way.
    static bool drawsAvatar(const kvdSessionUser& local, const kvdSessionUser& other);
    // The avatar's label: the name, and a word when the scenes differ.
    static QString label(const kvdSessionUser& user, bool otherScene);
    // Whose pose means something here: only the same scene gives the same place.
    static bool hasOtherScene(const kvdSessionUser& local, const kvdSessionUser& other);
    // Where the local pointer's line starts: in front of the eye and off to
    // the lower right, so that the line to the point shows in the own view.
    static QVector3D localPointerOrigin(const kvCamera& camera, const QVector3D& point);
    // The colour and opacity share of someone whose scene differs.
    static QColor dimmed(const QColor& color);
    static constexpr float kDimmedOpacity = 0.55f;
};
