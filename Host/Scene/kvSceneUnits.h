#pragma once

#include <QString>
#include <QVariant>

// The length unit of a scene file. The host works in millimetres (the
// proximity distances are millimetres); this is the one place that says how
// long a file's unit is.
class kvSceneUnits
{
public:
    // Millimetres per unit of a file with that suffix (case ignored).
    // `unitScaleFactor` is the file's own statement in Assimp's metadata
    // ("UnitScaleFactor": centimetres per unit, as FBX writes it), invalid
    // when the file says nothing. glTF is metres by definition; Assimp brings
    // COLLADA into metres itself; anything else without a statement is taken
    // as millimetres, the usual unit of CAD exports.
    static double millimetresPerUnit(const QString& suffix, const QVariant& unitScaleFactor = QVariant());
};
