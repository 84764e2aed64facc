/*
 * Defines equality for the review records and registers two of them with Qt's meta-type system. A
 * note compares its viewpoint, comments and measurements through their own operators, so two notes
 * are equal only if the nested records match too. A field added to one of these types must also be
 * added to its operator, or a change in it goes unnoticed.
 */
#include "kvdReviewNote.h"

bool kvdReviewViewpoint::operator==(const kvdReviewViewpoint& other) const
{
    // valid is compared like the rest: two invalid viewpoints with different positions are not
    // equal.
    return valid == other.valid && position == other.position && direction == other.direction && up == other.up
        && fieldOfView == other.fieldOfView;
}

bool kvdReviewMeasurement::operator==(const kvdReviewMeasurement& other) const
{
    return id == other.id && from == other.from && to == other.to && author == other.author && color == other.color;
}

bool kvdReviewComment::operator==(const kvdReviewComment& other) const
{
    return id == other.id && author == other.author && date == other.date && text == other.text
        && modifiedAuthor == other.modifiedAuthor && modifiedDate == other.modifiedDate;
}

bool kvdReviewNote::operator==(const kvdReviewNote& other) const
{
    return id == other.id && number == other.number && title == other.title && text == other.text
        && author == other.author && authorColor == other.authorColor && created == other.created
        && status == other.status && statusAuthor == other.statusAuthor && statusChanged == other.statusChanged
        && modifiedAuthor == other.modifiedAuthor && modifiedDate == other.modifiedDate && hasPoint == other.hasPoint
        && point == other.point && viewpoint == other.viewpoint && snapshotPng == other.snapshotPng
        && comments == other.comments && measurements == other.measurements && kept == other.kept;
}

void kvdReviewNote::registerMetaTypes()
{
    qRegisterMetaType<kvdReviewNote>("kvdReviewNote");
    qRegisterMetaType<kvdReviewMeasurement>("kvdReviewMeasurement");
}
