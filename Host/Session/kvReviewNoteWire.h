#pragma once

#include "kvSessionNote.h"
#include "kvdReviewNote.h"

// The review's records and what the session protocol carries of them, one
// into the other: colours as 0xAARRGGBB, times as milliseconds since 1970
// (0 for none), points as plain numbers (millimetres both sides).
class kvReviewNoteWire
{
public:
    static kvSessionNote toWire(const kvdReviewNote& note);
    static kvdReviewNote fromWire(const kvSessionNote& note);
    static kvSessionMeasure toWire(const kvdReviewMeasurement& measurement);
    static kvdReviewMeasurement fromWire(const kvSessionMeasure& measurement);
};
