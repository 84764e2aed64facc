/*
 * Moves the tool on by one click and tells the caller what that click completed.
 */
#include "kvReviewTool.h"

kvReviewTool::Outcome kvReviewTool::modelClicked(const QVector3D& point)
{
    switch (m_mode) {
    case Mode::None:
        return Outcome::Nothing;
    case Mode::PlaceNote:
        m_mode = Mode::None;
        return Outcome::PlaceNote;
    case Mode::MeasureFrom:
        m_first = point;
        m_mode = Mode::MeasureTo;
        return Outcome::FirstPoint;
    case Mode::MeasureTo:
        // m_first stays set, so firstPoint() still gives the start after Measured.
        m_mode = Mode::None;
        return Outcome::Measured;
    }
    return Outcome::Nothing;
}
