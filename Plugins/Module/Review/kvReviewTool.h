#pragma once

#include <QVector3D>

// What a click on the model means while the review's tools are in use: place
// a note, or the first and then the second end of a measurement. Nothing
// while no tool is on. A plain state machine; the panel acts on its answers.
class kvReviewTool
{
public:
    enum class Mode { None, PlaceNote, MeasureFrom, MeasureTo };
    enum class Outcome { Nothing, PlaceNote, FirstPoint, Measured };

    Mode mode() const { return m_mode; }
    bool isActive() const { return m_mode != Mode::None; }
    void startNote() { m_mode = Mode::PlaceNote; }
    void startMeasure() { m_mode = Mode::MeasureFrom; }
    void cancel() { m_mode = Mode::None; }

    // The model was clicked at `point`. A placed note or a finished
    // measurement ends the tool.
    Outcome modelClicked(const QVector3D& point);
    // The measurement's first end, once FirstPoint has been answered.
    QVector3D firstPoint() const { return m_first; }

private:
    Mode m_mode = Mode::None;
    QVector3D m_first;
};
